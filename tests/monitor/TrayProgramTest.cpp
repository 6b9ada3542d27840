// The built TokenTray as a program on the simulated key (offscreen, no tray, no session bus): it
// registers the inserted key's certificates, a second start ends at once, `--settings` reaches
// the running monitor, "RegCert" ends with "LoadCert" to the manager's class, and SIGTERM ends
// it through the destruction steps: certificates removed and "CLOSE" to the manager, also while the
// start-up registration failure box is open.
#include "../e2e/ProgramTestSupport.h"
#include "Commands.h"
#include "InstanceNames.h"
#include "NssDbTool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

namespace {

const QString kBin = QStringLiteral(TOKEN_BIN_DIR);
constexpr int kWaitMs = 30000;

class TrayProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.isValid());
        app_ = tmp_.path() + QStringLiteral("/app/");
        sim_ = tmp_.path() + QStringLiteral("/sim");
        db_ = tmp_.path().toStdString() + "/nssdb";
        ASSERT_TRUE(nsstool::CreateEmptyDb(db_));
        // The program in an application folder of its own, beside links to the libraries and data.
        ASSERT_NO_FATAL_FAILURE(e2e::MakeAppFolder(
            app_, kBin,
            QStringLiteral("[APPLib]\nPKCS11Lib=%1/libsimtoken-pkcs11.so\nCSPName=simtoken\n"
                           "[UserInfo]\nCfgPath=TokenTrayProgramTest\n[APPFlag]\nPID=0x3000|0x3001\n")
                .arg(kBin)));

        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("SIMTOKEN_HOME"), sim_);
        env_.insert(QStringLiteral("TOKEN_NSSDB"), QStringLiteral("sql:") + QString::fromStdString(db_));
        Sim({"create", "--serial", "SIMP000000000001", "--label", "Program Key"});
        Sim({"add-cert", "--serial", "SIMP000000000001", "--container", "Mail", "--spec", "2", "--cn",
             "Carol Program"});
        Sim({"insert", "SIMP000000000001"});
    }

    void TearDown() override
    {
        if (first_.state() != QProcess::NotRunning) {
            first_.kill();
            first_.waitForFinished(5000);
        }
    }

    void Sim(const QStringList &args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(kBin + QStringLiteral("/simtoken"), QStringList{QStringLiteral("--home"), sim_} + args);
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    }

    bool Registered() const { return nsstool::RawListing(db_).find("Carol Program") != std::string::npos; }

    int Run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(program, args);
        // The test's own receiver must keep answering while the program runs.
        if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, kWaitMs))
            return -1;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    }

    QTemporaryDir tmp_;
    QString app_, sim_;
    std::string db_;
    QProcessEnvironment env_;
    QProcess first_;
};

TEST_F(TrayProgram, RunsOnceAnswersRequestsAndEndsCleanlyOnSigterm)
{
    // This process stands in for the manager and records what the monitor sends it.
    QStringList toManager;
    TCommandReceiver manager(kManagerClassName, TCommandMatch::Exact);
    manager.OnOther([&](const QString &text) { toManager << text; });
    ASSERT_TRUE(manager.Listen());

    first_.setProcessEnvironment(env_);
    first_.setProcessChannelMode(QProcess::ForwardedChannels);
    first_.start(app_ + QStringLiteral("TokenTray"), {});
    ASSERT_TRUE(first_.waitForStarted(10000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Registered() || first_.state() == QProcess::NotRunning; }, kWaitMs));
    ASSERT_TRUE(Registered()) << nsstool::RawListing(db_);

    EXPECT_EQ(Run(app_ + QStringLiteral("TokenTray"), {}), 0);
    EXPECT_EQ(first_.state(), QProcess::Running);
    // The settings request goes to the running monitor (the dialogs are not installed yet, so it
    // opens nothing) and the second process ends.
    EXPECT_EQ(Run(app_ + QStringLiteral("TokenTray"), {QStringLiteral("--settings")}), 0);
    EXPECT_EQ(first_.state(), QProcess::Running);

    EXPECT_EQ(Run(kBin + QStringLiteral("/tokenctl"),
                  {QStringLiteral("send"), kMonitorClassName, QStringLiteral("REGCERT")}),
              0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toManager.contains(kCommandLoadCert); }, kWaitMs));
    EXPECT_TRUE(Registered());

    ::kill(static_cast<pid_t>(first_.processId()), SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first_.state() == QProcess::NotRunning; }, kWaitMs));
    EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first_.exitCode(), 0);
    EXPECT_FALSE(Registered()) << nsstool::RawListing(db_);
    EXPECT_EQ(toManager.count(kCommandClose), 1) << toManager.join(',').toStdString();
}

// The runtime folder removed under the running monitor (a tmp cleaner): the monitor makes it
// again, so commands reach it and a second start still ends at once.
TEST_F(TrayProgram, RemovedRuntimeFolderIsMadeAgainAndOneMonitorRuns)
{
    QStringList toManager;
    TCommandReceiver manager(kManagerClassName, TCommandMatch::Exact);
    manager.OnOther([&](const QString &text) { toManager << text; });
    ASSERT_TRUE(manager.Listen());
    first_.setProcessEnvironment(env_);
    first_.setProcessChannelMode(QProcess::ForwardedChannels);
    first_.start(app_ + QStringLiteral("TokenTray"), {});
    ASSERT_TRUE(first_.waitForStarted(10000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Registered() || first_.state() == QProcess::NotRunning; }, kWaitMs));

    const QString folder = env_.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/tokendesk");
    ASSERT_TRUE(QFileInfo::exists(folder + QStringLiteral("/") + kMonitorClassName + QStringLiteral(".cmd")));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // Commands reach the monitor again: tokenctl's "RegCert" ends with "LoadCert" to the manager.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return QFileInfo::exists(folder + QStringLiteral("/") + kMonitorClassName +
                                     QStringLiteral(".cmd"));
        },
        5000));
    EXPECT_EQ(
        Run(kBin + QStringLiteral("/tokenctl"), {QStringLiteral("send"), kMonitorClassName, kCommandRegCert}),
        0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return toManager.contains(kCommandLoadCert); }, kWaitMs));
    // A second monitor ends at once; the first runs on.
    EXPECT_EQ(Run(app_ + QStringLiteral("TokenTray"), {}), 0);
    EXPECT_EQ(first_.state(), QProcess::Running);
}

TEST_F(TrayProgram, SignalEndsTheMonitorWhileTheStartUpFailureBoxIsOpen)
{
    QStringList toManager;
    TCommandReceiver manager(kManagerClassName, TCommandMatch::Exact);
    manager.OnOther([&](const QString &text) { toManager << text; });
    ASSERT_TRUE(manager.Listen());
    // A damaged database: the start-up registration fails, says why on standard error and opens
    // its box before the program's event loop runs.
    QFile damaged(QString::fromStdString(db_) + QStringLiteral("/cert9.db"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write(QByteArray(8192, 'x'));
    damaged.close();

    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        toManager.clear();
        QProcess monitor;
        monitor.setProcessEnvironment(env_);
        monitor.setProcessChannelMode(QProcess::MergedChannels);
        monitor.start(app_ + QStringLiteral("TokenTray"), {});
        ASSERT_TRUE(monitor.waitForStarted(10000));
        QByteArray said;
        // The failure is said on standard error just before the box opens.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                said += monitor.readAll();
                return said.contains("certificate store") || monitor.state() == QProcess::NotRunning;
            },
            kWaitMs));
        ASSERT_EQ(monitor.state(), QProcess::Running) << said.toStdString();
        ::kill(static_cast<pid_t>(monitor.processId()), signal);
        const bool ended = QTest::qWaitFor([&] { return monitor.state() == QProcess::NotRunning; }, kWaitMs);
        if (!ended) {
            monitor.kill();
            monitor.waitForFinished(5000);
        }
        ASSERT_TRUE(ended) << "the signal was ignored while the box was open";
        EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(monitor.exitCode(), 0);
        // The destruction steps ran.
        EXPECT_EQ(toManager.count(kCommandClose), 1) << toManager.join(',').toStdString();
    }
}

} // namespace
