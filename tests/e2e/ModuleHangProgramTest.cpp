// Whole-program runs of the built TokenDesk and TokenTray on an X server of the test's own (Xvfb)
// over a simulated key whose PKCS#11 module stops answering (the fault switch "hang C_Name"): both
// programs keep answering commands while a module call hangs, say once that the key is not
// answering, and end within two seconds of SIGTERM.
#include <QDir>
#include <QElapsedTimer>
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

class ModuleHangProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh)";
        // A short folder name: the command sockets below it must fit a socket address.
        static int counter = 0;
        root_ = qEnvironmentVariable("TOKEN_TEST_ROOT", QDir::tempPath()) +
                QStringLiteral("/mh%1").arg(++counter);
        QDir(root_).removeRecursively();
        app_ = root_ + QStringLiteral("/app/");
        store_ = root_ + QStringLiteral("/store");
        log_ = root_ + QStringLiteral("/KeyLog");
        faults_ = root_ + QStringLiteral("/faults");
        const QString runtime = root_ + QStringLiteral("/runtime");
        for (const QString &dir : {store_, log_, runtime, root_ + QStringLiteral("/home"),
                                   root_ + QStringLiteral("/config/TokenHangE2E")})
            ASSERT_TRUE(QDir().mkpath(dir));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // An application folder of its own with both programs (the manager starts no monitor);
        // each test writes its APPInfo.ini.
        ASSERT_NO_FATAL_FAILURE(e2e::MakeAppFolder(
            app_, kBin, QString(), {QStringLiteral("TokenDesk"), QStringLiteral("TokenTray")}));
        WriteFile(root_ + QStringLiteral("/config/TokenHangE2E/UserConfig.ini"),
                  QStringLiteral("[UserConfig]\nLanguageID=1033\n"));
        WriteFile(faults_, QString());

        ASSERT_NO_FATAL_FAILURE(e2e::StartXvfb(xserver_, display_));
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("HOME"), root_ + QStringLiteral("/home"));
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), root_ + QStringLiteral("/config"));
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env_.insert(QStringLiteral("SIMTOKEN_HOME"), store_);
        env_.insert(QStringLiteral("SIMTOKEN_FAULTS"), faults_);
        env_.insert(QStringLiteral("KEYLOG_DIR"), log_);
        env_.insert(QStringLiteral("DISPLAY"), display_);
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env_.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        ASSERT_EQ(Run(kBin + QStringLiteral("/simtoken"), {QStringLiteral("demo")}), 0);
    }

    void TearDown() override
    {
        WriteFile(faults_, QString());
        for (QProcess *p : {&manager_, &monitor_, &xserver_}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    // APPInfo.ini with the module call deadline.
    void WriteAppInfo(int moduleTimeoutMs)
    {
        WriteFile(app_ + QStringLiteral("APPInfo.ini"),
                  QStringLiteral(
                      "[APPLib]\nPKCS11Lib=%1/libsimtoken-pkcs11.so\nCSPName=simtoken\nModuleTimeout=%2\n"
                      "[UserInfo]\nCfgPath=TokenHangE2E\n[APPFlag]\nPID=0x3000|0x3001\n")
                      .arg(kBin)
                      .arg(moduleTimeoutMs));
    }

    // Runs a program with the test's environment to its end; its exit code (-1: it did not end
    // within waitMs).
    int Run(const QString &program, const QStringList &args, int waitMs = 30000)
    {
        return e2e::RunTool(program, args, env_, waitMs).exitCode;
    }
    int Send(const QString &window, const QString &text)
    {
        return Run(kBin + QStringLiteral("/tokenctl"), {QStringLiteral("send"), window, text}, 10000);
    }

    QString LogText() const { return e2e::LogText(log_); }
    // Calls of a library function that began and have not ended.
    qsizetype Unfinished(const QString &function) const
    {
        const QString log = LogText();
        return log.count(function + QStringLiteral(" begin")) - log.count(function + QStringLiteral(" end"));
    }

    // Starts both programs and waits until each one has searched the keys and takes commands.
    void StartBoth()
    {
        for (QProcess *p : {&manager_, &monitor_}) {
            p->setProcessEnvironment(env_);
            p->setProcessChannelMode(QProcess::ForwardedChannels);
        }
        manager_.start(app_ + QStringLiteral("TokenDesk"), {});
        monitor_.start(app_ + QStringLiteral("TokenTray"), {});
        ASSERT_TRUE(manager_.waitForStarted(10000));
        ASSERT_TRUE(monitor_.waitForStarted(10000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return LogText().count(QStringLiteral("token_find end rtn=0")) >= 2 &&
                       Send(QStringLiteral("TTK8800_Mgr"), QStringLiteral("LoadCert")) == 0 &&
                       Send(QStringLiteral("tk8800_TrayIcon"), QStringLiteral("e2e: up")) == 0;
            },
            60000))
            << LogText().toStdString();
    }

    // Makes both programs' removal checks call C_GetTokenInfo into a module that hangs there:
    // one key is pulled out, and both programs check whether their keys still answer.
    void HangBothInTokenInfo()
    {
        WriteFile(faults_, QStringLiteral("hang C_GetTokenInfo\n"));
        ASSERT_EQ(Run(kBin + QStringLiteral("/simtoken"),
                      {QStringLiteral("remove"), QStringLiteral("SIM0000000000002")}),
                  0);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return Unfinished(QStringLiteral("token_get_info_ex")) >= 2; }, 30000))
            << LogText().toStdString();
    }

    // Sends SIGTERM and tells whether the program ended within two seconds.
    static bool EndsWithinTwoSecondsOfSigterm(QProcess &program)
    {
        if (program.state() != QProcess::Running)
            return false;
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        return program.waitForFinished(2000);
    }

    QString root_, app_, store_, log_, faults_, display_;
    QProcessEnvironment env_;
    QProcess xserver_, manager_, monitor_;
};

// While both programs wait for a module call that hangs, their commands are answered; at the
// deadline each says once that the key is not answering (the function in the operation log),
// the key is gone for them, and SIGTERM still ends both promptly.
TEST_F(ModuleHangProgram, BothProgramsKeepAnsweringAndGiveUpAtTheDeadline)
{
    WriteAppInfo(8000);
    StartBoth();
    HangBothInTokenInfo();

    EXPECT_EQ(Send(QStringLiteral("TTK8800_Mgr"), QStringLiteral("LoadCert")), 0);
    EXPECT_EQ(Send(QStringLiteral("tk8800_TrayIcon"), QStringLiteral("e2e: during the hang")), 0);
    // Both answered while their calls were still waiting.
    EXPECT_GE(Unfinished(QStringLiteral("token_get_info_ex")), 2) << LogText().toStdString();

    const QString said =
        QStringLiteral("module not answering: C_GetTokenInfo in token_get_info_ex after 8000 ms");
    ASSERT_TRUE(QTest::qWaitFor([&] { return LogText().count(said) == 2; }, 30000))
        << LogText().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Unfinished(QStringLiteral("token_get_info_ex")) == 0; }, 10000));
    // Later calls fail at once: the monitor's removal settles, its search finds no key.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return LogText().contains(QStringLiteral("token_find end rtn=%1").arg(0x5600000E)); }, 20000))
        << LogText().toStdString();
    EXPECT_EQ(Send(QStringLiteral("tk8800_TrayIcon"), QStringLiteral("e2e: after the deadline")), 0);
    // Said once per program, however many calls failed since.
    EXPECT_EQ(LogText().count(said), 2);

    EXPECT_TRUE(EndsWithinTwoSecondsOfSigterm(monitor_));
    EXPECT_EQ(monitor_.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(EndsWithinTwoSecondsOfSigterm(manager_));
}

// SIGTERM while a module call hangs, long before its deadline: both programs end within two
// seconds, the monitor through its own clean-up.
TEST_F(ModuleHangProgram, SigtermEndsBothWhileAModuleCallHangs)
{
    WriteAppInfo(60000);
    StartBoth();
    HangBothInTokenInfo();
    EXPECT_TRUE(EndsWithinTwoSecondsOfSigterm(monitor_)) << LogText().toStdString();
    EXPECT_EQ(monitor_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(monitor_.exitCode(), 0);
    EXPECT_TRUE(EndsWithinTwoSecondsOfSigterm(manager_));
}

} // namespace
