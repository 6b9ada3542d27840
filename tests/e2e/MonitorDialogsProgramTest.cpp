// Whole-program runs of the built TokenTray's dialogs on an X server of the test's own (Xvfb),
// driven with xdotool as a user would: a new key whose user PIN is still the default is plugged
// in alone, the prompt appears, the PIN is changed through the dialog and the key no longer has
// the default PIN; `TokenTray --settings` opens the settings in the running monitor.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include "ProgramTestSupport.h"

#include <csignal>

namespace {

using e2e::WriteFile;

const QString kBin = QStringLiteral(TOKEN_BIN_DIR);

class MonitorDialogsProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *tool : {"Xvfb", "xdotool"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
        }
        // A short folder name: the command sockets below it must fit a socket address.
        static int counter = 0;
        root_ = qEnvironmentVariable("TOKEN_TEST_ROOT", QDir::tempPath()) +
                QStringLiteral("/md%1").arg(++counter);
        app_ = root_ + QStringLiteral("/app/");
        store_ = root_ + QStringLiteral("/store");
        ASSERT_TRUE(QDir().mkpath(store_ + QStringLiteral("/bus")));
        // An application folder of its own: the monitor, its libraries and data, in English.
        ASSERT_NO_FATAL_FAILURE(e2e::MakeAppFolder(
            app_, kBin,
            QStringLiteral("[APPLib]\nPKCS11Lib=%1/libsimtoken-pkcs11.so\nCSPName=simtoken\n"
                           "[UserInfo]\nCfgPath=TokenTrayE2E\n[APPFlag]\nPID=0x3000|0x3001\n")
                .arg(kBin)));
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME", root_ + QStringLiteral("/config"));
        settings_ = config + QStringLiteral("/TokenTrayE2E/UserConfig.ini");
        ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/TokenTrayE2E")));
        WriteFile(settings_, QStringLiteral("[UserConfig]\nLanguageID=1033\nDefaultPINMode=1\n"));

        ASSERT_NO_FATAL_FAILURE(e2e::StartXvfb(xserver_, display_));
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("SIMTOKEN_HOME"), store_);
        env_.insert(QStringLiteral("DISPLAY"), display_);
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env_.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        // Sockets and locks of this test's programs only; the operation log shows when the
        // monitor has started.
        runtime_ = root_ + QStringLiteral("/runtime");
        log_ = root_ + QStringLiteral("/KeyLog");
        ASSERT_TRUE(QDir().mkpath(runtime_));
        ASSERT_TRUE(QDir().mkpath(log_));
        QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
        env_.insert(QStringLiteral("KEYLOG_DIR"), log_);
        // The simulated key's fault switches, none set unless a test writes one.
        faults_ = root_ + QStringLiteral("/faults");
        WriteFile(faults_, QString());
        env_.insert(QStringLiteral("SIMTOKEN_FAULTS"), faults_);
    }

    void TearDown() override
    {
        if (!faults_.isEmpty())
            WriteFile(faults_, QString());
        for (QProcess *p : {&monitor_, &xserver_}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    // Runs a helper program on the test's display; its standard output.
    QString Run(const QString &program, const QStringList &args, int *exitCode = nullptr)
    {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(30000)) << program.toStdString();
        if (exitCode)
            *exitCode = p.exitCode();
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QString Sim(const QStringList &args)
    {
        int rc = -1;
        const QString out = Run(kBin + QStringLiteral("/simtoken"),
                                QStringList{QStringLiteral("--home"), store_} + args, &rc);
        EXPECT_EQ(rc, 0) << args.join(' ').toStdString();
        return out;
    }
    QString Xdo(const QStringList &args) { return Run(QStringLiteral("xdotool"), args).trimmed(); }

    // The visible window with this title (the desktop may add the program's name after it),
    // waited for; empty when none came.
    QString WaitForWindow(const QString &title)
    {
        QString id;
        (void)QTest::qWaitFor(
            [&] {
                id = Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                          QLatin1Char('^') + title + QStringLiteral("( |$)")})
                         .section(QLatin1Char('\n'), 0, 0);
                return !id.isEmpty();
            },
            30000);
        return id;
    }
    // Titles of the visible windows, for failure messages.
    std::string Windows()
    {
        QStringList titles;
        for (const QString &id : Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                      QStringLiteral("--name"), QStringLiteral(".")})
                                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            titles << Xdo({QStringLiteral("getwindowname"), id});
        return (titles.join(QStringLiteral(" | ")) +
                QStringLiteral(" / monitor (%1, exit %2): ")
                    .arg(int(monitor_.state()))
                    .arg(monitor_.exitCode()) +
                QString::fromUtf8(monitor_.readAll()))
            .toStdString();
    }
    bool WindowGone(const QString &id)
    {
        return QTest::qWaitFor(
            [&] {
                return !Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--name"), QStringLiteral(".")})
                            .split(QLatin1Char('\n'))
                            .contains(id);
            },
            20000);
    }
    // Gives the window the keyboard (waiting until the X server moved it there); the keys then go
    // through the X server's keyboard (XTEST), as a user's do. The server sends the window its
    // focus event before any key that follows, and the toolkit handles them in that order.
    void Focus(const QString &id) { Xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}); }
    void Key(const QString &key) { Xdo({QStringLiteral("key"), key}); }
    void Type(const QString &text)
    {
        Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    }

    QString LogText() const { return e2e::LogText(log_); }

    // Starts the monitor and waits until it has searched the keys present at its start: its
    // device notifier and its command channels are up by then.
    void StartMonitor()
    {
        monitor_.setProcessEnvironment(env_);
        monitor_.setProcessChannelMode(QProcess::MergedChannels);
        monitor_.start(app_ + QStringLiteral("TokenTray"), {});
        ASSERT_TRUE(monitor_.waitForStarted(10000));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return LogText().contains(QLatin1String("token_find end")); }, 30000))
            << Windows();
    }

    QString root_, app_, store_, settings_, display_, runtime_, log_, faults_;
    QProcessEnvironment env_;
    QProcess xserver_;
    QProcess monitor_;
};

TEST_F(MonitorDialogsProgram, NewKeyWithADefaultPinIsChangedThroughThePrompt)
{
    Sim({QStringLiteral("create"), QStringLiteral("--serial"), QStringLiteral("SIME2E"),
         QStringLiteral("--default-pin")});
    StartMonitor();
    Sim({QStringLiteral("insert"), QStringLiteral("SIME2E")});

    const QString prompt = WaitForWindow(QStringLiteral("Information"));
    ASSERT_FALSE(prompt.isEmpty()) << Windows();
    Focus(prompt);
    Key(QStringLiteral("Return")); // Yes has the focus
    ASSERT_TRUE(WindowGone(prompt));

    const QString change = WaitForWindow(QStringLiteral("Change PIN"));
    ASSERT_FALSE(change.isEmpty()) << Windows();
    Focus(change);
    Type(QStringLiteral("12345678"));
    Key(QStringLiteral("Return")); // Enter moves on to the new PIN
    Type(QStringLiteral("Tray-2026"));
    Key(QStringLiteral("Down"));
    Type(QStringLiteral("Tray-2026"));
    Key(QStringLiteral("Return")); // Enter in the last edit confirms
    ASSERT_TRUE(WindowGone(change));

    // The confirmation box ("Changed successfully"), closed with Enter.
    const QString done = WaitForWindow(QStringLiteral("Information"));
    ASSERT_FALSE(done.isEmpty());
    Focus(done);
    Key(QStringLiteral("Return"));

    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return Sim({QStringLiteral("show"), QStringLiteral("SIME2E")})
                .contains(QLatin1String("default PIN: no"));
        },
        20000))
        << Sim({QStringLiteral("show"), QStringLiteral("SIME2E")}).toStdString();
    // The prompt's box stayed ticked.
    QFile saved(settings_);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains("DefaultPINMode=1"));
    EXPECT_EQ(monitor_.state(), QProcess::Running);
}

// The key's module hangs in C_Login while the PIN change checks the old PIN: the monitor keeps
// answering commands while it waits, and SIGTERM ends it within two seconds.
TEST_F(MonitorDialogsProgram, MonitorAnswersAndEndsWhileTheModuleHangsInLogin)
{
    Sim({QStringLiteral("create"), QStringLiteral("--serial"), QStringLiteral("SIME2E"),
         QStringLiteral("--default-pin")});
    StartMonitor();
    Sim({QStringLiteral("insert"), QStringLiteral("SIME2E")});
    const QString prompt = WaitForWindow(QStringLiteral("Information"));
    ASSERT_FALSE(prompt.isEmpty()) << Windows();
    Focus(prompt);
    Key(QStringLiteral("Return"));
    const QString change = WaitForWindow(QStringLiteral("Change PIN"));
    ASSERT_FALSE(change.isEmpty()) << Windows();
    Focus(change);
    Type(QStringLiteral("12345678"));
    Key(QStringLiteral("Return"));
    Type(QStringLiteral("Tray-2026"));
    Key(QStringLiteral("Down"));
    Type(QStringLiteral("Tray-2026"));
    WriteFile(faults_, QStringLiteral("hang C_Login\n"));
    Key(QStringLiteral("Return"));

    const auto loginWaits = [this] {
        const QString log = LogText();
        return log.count(QStringLiteral("token_login begin")) > log.count(QStringLiteral("token_login end"));
    };
    ASSERT_TRUE(QTest::qWaitFor(loginWaits, 30000)) << LogText().toStdString();
    int rc = -1;
    Run(kBin + QStringLiteral("/tokenctl"),
        {QStringLiteral("send"), QStringLiteral("tk8800_TrayIcon"), QStringLiteral("e2e: during the hang")},
        &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(loginWaits()) << "the command was answered only after the login";

    ::kill(static_cast<pid_t>(monitor_.processId()), SIGTERM);
    EXPECT_TRUE(monitor_.waitForFinished(2000)) << "still running 2 s after SIGTERM";
}

TEST_F(MonitorDialogsProgram, SettingsRequestOpensTheDialogInTheRunningMonitor)
{
    StartMonitor();
    // A second start passes the request on and ends.
    QProcess second;
    second.setProcessEnvironment(env_);
    second.start(app_ + QStringLiteral("TokenTray"), {QStringLiteral("--settings")});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    const QString dialog = WaitForWindow(QStringLiteral("Advanced settings"));
    ASSERT_FALSE(dialog.isEmpty()) << Windows();
    Focus(dialog);
    Key(QStringLiteral("Escape"));
    EXPECT_TRUE(WindowGone(dialog));
    EXPECT_EQ(monitor_.state(), QProcess::Running);
}

} // namespace
