// The whole-program tests' fixture for TokenTray and TokenDesk in a private desktop
// (scripts/desktop-session.sh: Xvfb, a private session bus, dunst and the trayer X11 tray): a
// private home per test, the simulated key's command, the programs' start, dunst's notification
// history, the tray icon and the user's NSS database. Included by one test program each.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include "ProgramTestSupport.h"

#include <csignal>
#include <unistd.h>

namespace {

using e2e::Outcome;

const QString kBin = QStringLiteral(TOKEN_BIN_DIR);
const QString kDemoKey = QStringLiteral("SIM0000000000001");
const QString kFingerKey = QStringLiteral("SIM0000000000002");
// The built-in (Chinese) texts: the arrival and removal balloons and the caption.
const QString kArrival = QStringLiteral("USBKey已插入");
const QString kRemoval = QStringLiteral("USBKey已移除");
// The notifications carry the caption as their application name, without its trailing blanks.
const QString kCaption = QStringLiteral("PKI管理工具");
// Generous: two cores are shared by many builds and tests.
constexpr int kWaitMs = 30000;

Outcome RunTool(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    return e2e::RunTool(program, args, env, kWaitMs);
}

class MonitorProgram : public ::testing::Test
{
protected:
    // One private desktop serves each test suite; it ends when its standard input closes.
    static void SetUpTestSuite() { StartDesktop(true); }

    // withTray: trayer's X11 tray, or with statusNotifierTray xfce4-panel's StatusNotifierItem
    // tray.
    static void StartDesktop(bool withTray, bool statusNotifierTray = false)
    {
        withTray_ = withTray && !statusNotifierTray;
        desktop_.Start(withTray, statusNotifierTray);
    }

    static void TearDownTestSuite() { desktop_.Stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(desktop_.Started()) << "the private desktop did not start";
        ASSERT_EQ(desktop_.Environment().value(QStringLiteral("TOKEN_TRAY_WINDOW")).isEmpty(), !withTray_)
            << "the private desktop's tray did not start";
        // Short: socket paths below it must stay within the 108 bytes of a socket address.
        static int testNumber = 0;
        root_ = qEnvironmentVariable("TOKEN_TEST_ROOT", QDir::tempPath()) +
                QStringLiteral("/e2e%1").arg(++testNumber);
        // A home of its own per test: settings, NSS database, runtime folder, key store.
        ASSERT_NO_FATAL_FAILURE(e2e::MakePrivateHome(root_, desktop_.Environment(), env_));
        env_.insert(QStringLiteral("TOKENDESK_TRACE_STARTUP"), QStringLiteral("1"));
        env_.remove(QStringLiteral("KEYLOG_DIR"));
        ASSERT_EQ(Simtoken({QStringLiteral("demo")}).exitCode, 0);
    }

    void TearDown() override
    {
        // End whatever this test's programs left running (found by their private home).
        for (const int pid : OurProcesses(QString()))
            ::kill(pid, SIGKILL);
    }

    Outcome Simtoken(const QStringList &args)
    {
        return RunTool(kBin + QStringLiteral("/simtoken"), args, env_);
    }

    // Processes of the built program name (any, when empty) running with this test's home.
    QList<int> OurProcesses(const QString &name) const
    {
        QList<int> ids;
        const QByteArray marker = "HOME=" + QFile::encodeName(root_) + "/home";
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool isPid = false;
            const int pid = entry.toInt(&isPid);
            if (!isPid || pid == static_cast<int>(::getpid()))
                continue;
            // A process that ended but was not reaped yet (state Z) counts as ended.
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray statLine = stat.readAll();
            const qsizetype afterName = statLine.lastIndexOf(')');
            if (afterName < 0 || statLine.mid(afterName + 2, 1) == "Z")
                continue;
            const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
            if (!exe.startsWith(kBin + QLatin1Char('/')) ||
                (!name.isEmpty() && QFileInfo(exe).fileName() != name))
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(marker))
                ids << pid;
        }
        return ids;
    }

    // "pid program" of each process, for messages.
    static QString Describe(const QList<int> &pids)
    {
        QStringList parts;
        for (const int pid : pids)
            parts << QStringLiteral("%1 %2").arg(pid).arg(
                QFileInfo(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget()).fileName());
        return parts.join(QStringLiteral(", "));
    }

    // The summaries dunst showed under app name appName, oldest first. Shown notifications are
    // closed first: dunst lists a notification in its history once it is closed.
    QStringList Notifications(const QString &appName) const
    {
        RunTool(QStringLiteral("dunstctl"), {QStringLiteral("close-all")}, env_);
        const Outcome history = RunTool(QStringLiteral("dunstctl"), {QStringLiteral("history")}, env_);
        const QJsonArray entries = QJsonDocument::fromJson(history.output.toUtf8())
                                       .object()
                                       .value(QStringLiteral("data"))
                                       .toArray()
                                       .at(0)
                                       .toArray();
        auto field = [](const QJsonValue &entry, const char *key) {
            return entry.toObject()
                .value(QLatin1String(key))
                .toObject()
                .value(QStringLiteral("data"))
                .toString();
        };
        QStringList summaries;
        for (const QJsonValue &entry : entries) {
            if (field(entry, "appname") == appName)
                summaries.prepend(field(entry, "summary"));
        }
        return summaries;
    }

    // Waits until dunst shows text once more than `before` times.
    bool WaitForNotification(const QString &text, qsizetype before) const
    {
        return QTest::qWaitFor([&] { return Notifications(kCaption).count(text) > before; }, kWaitMs);
    }

    // The X window of TokenTray's icon embedded in the tray; empty when there is none.
    QString TrayIconWindow() const
    {
        const Outcome tree = RunTool(QStringLiteral("xwininfo"),
                                     {QStringLiteral("-tree"), QStringLiteral("-id"),
                                      desktop_.Environment().value(QStringLiteral("TOKEN_TRAY_WINDOW"))},
                                     env_);
        static const QRegularExpression icon(
            QStringLiteral("^\\s*(0x[0-9a-f]+) .*\\(\"TokenTray\" \"TokenTray\"\\)"),
            QRegularExpression::MultilineOption);
        const auto m = icon.match(tree.output);
        return m.hasMatch() ? m.captured(1) : QString();
    }

    // Nicknames in the user's NSS database (empty when there is none yet).
    QStringList StoreNicknames() const
    {
        // Registration makes the database load the simulated key's module; in a sanitizer build
        // certutil needs the sanitizer runtimes to load it.
        QProcessEnvironment toolEnv = env_;
#ifdef E2E_TOOL_PRELOAD
        toolEnv.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(E2E_TOOL_PRELOAD));
        toolEnv.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
#endif
        return e2e::NssNicknames(root_ + QStringLiteral("/home/.pki/nssdb"), toolEnv, kWaitMs);
    }

    // The demo key's own certificates (its end-entity certificates), as registered for it.
    static QStringList DemoKeyCertificates()
    {
        return {QStringLiteral("Demo User"), QStringLiteral("Demo User"), QStringLiteral("Demo User EC"),
                QStringLiteral("Demo User Expired"), QStringLiteral("Demo User Expiring")};
    }
    QStringList RegisteredDemoCertificates() const
    {
        QStringList names = StoreNicknames().filter(QRegularExpression(QStringLiteral("^Demo User")));
        names.sort();
        return names;
    }

    // Starts TokenTray and waits until it takes commands: a text other than a known command
    // comes back as a notification.
    // program: another build of it (an application folder of its own).
    void StartMonitor(QProcess &monitor, const QString &program = kBin + QStringLiteral("/TokenTray"))
    {
        monitor.setProcessEnvironment(env_);
        monitor.setProcessChannelMode(QProcess::ForwardedChannels);
        monitor.start(program, {});
        ASSERT_TRUE(monitor.waitForStarted(kWaitMs));
        const QString hello = QStringLiteral("e2e: monitor up");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return monitor.state() == QProcess::NotRunning ||
                       RunTool(kBin + QStringLiteral("/tokenctl"),
                               {QStringLiteral("send"), QStringLiteral("tk8800_TrayIcon"), hello}, env_)
                               .exitCode == 0;
            },
            kWaitMs));
        ASSERT_EQ(monitor.state(), QProcess::Running);
        EXPECT_TRUE(WaitForNotification(hello, 0)) << "a command text was not shown as a notification";
    }

    // Starts TokenDesk and waits until its first key search is done (its commands are heard).
    // Its standard error goes to a file, as in a desktop session: the monitor it starts, and
    // the programs that one starts, inherit it and must be able to write to it after it ended.
    // program: another build of it (an application folder of its own).
    void StartManager(QProcess &manager, const QString &program = kBin + QStringLiteral("/TokenDesk"))
    {
        const QString errFile = ManagerErrorFile();
        manager.setProcessEnvironment(env_);
        manager.setStandardOutputFile(QProcess::nullDevice());
        manager.setStandardErrorFile(errFile, QIODevice::Append);
        manager.start(program, {});
        ASSERT_TRUE(manager.waitForStarted(kWaitMs));
        QByteArray err;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QFile f(errFile);
                err = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
                return err.contains("tokendesk-trace keys") || manager.state() == QProcess::NotRunning;
            },
            kWaitMs))
            << err.toStdString();
        ASSERT_EQ(manager.state(), QProcess::Running) << err.toStdString();
    }

    QString ManagerErrorFile() const
    {
        return root_ + QStringLiteral("/manager.err");
    }
    // What the manager started by StartManager wrote on its standard error.
    QByteArray ManagerErrors() const
    {
        QFile f(ManagerErrorFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static e2e::PrivateDesktop desktop_;
    static bool withTray_;
    QString root_;
    QProcessEnvironment env_;
};

e2e::PrivateDesktop MonitorProgram::desktop_;
bool MonitorProgram::withTray_ = true;

} // namespace
