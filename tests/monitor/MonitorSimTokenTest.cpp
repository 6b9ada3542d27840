// The monitor on the simulated key with its real parts: the token library over the simulated
// PKCS#11 module, the device notifier watching the simulated bus, the certificate registration
// into a private NSS database read back with certutil, and real processes for CloseAPP. Only the
// tray is a recording fake (the platform tray has tests of its own).
#include "InterfaceTexts.h"
#include "MainForm.h"
#include "MonitorFakes.h"
#include "MonitorFixture.h"
#include "NssDbTool.h"
#include "common/gateway/RealTokenGateway.h"
#include "common/ui/MessageBoxes.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class MonitorOnSimToken : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.isValid());
        QApplication::setQuitOnLastWindowClosed(false);
        ResetTexts();
        MessageBoxes::setTestMode(true);
        sim_ = tmp_.path() + QStringLiteral("/sim");
        db_ = tmp_.path().toStdString() + "/nssdb";
        ASSERT_TRUE(QDir().mkpath(sim_ + QStringLiteral("/bus")));
        ASSERT_TRUE(QDir().mkpath(tmp_.path() + QStringLiteral("/app")));
        qputenv("SIMTOKEN_HOME", sim_.toLocal8Bit());
        qputenv("TOKEN_NSSDB", QByteArray("sql:") + QByteArray::fromStdString(db_));
        ASSERT_TRUE(nsstool::CreateEmptyDb(db_));
        Sim({"create", "--serial", "SIMM000000000001", "--label", "Alice Key"});
        Sim({"add-cert", "--serial", "SIMM000000000001", "--container", "Mail", "--spec", "2", "--cn",
             "Alice Monitor"});
        Sim({"create", "--serial", "SIMM000000000002", "--label", "Bob Key"});
        Sim({"add-cert", "--serial", "SIMM000000000002", "--container", "Sign", "--spec", "2", "--cn",
             "Bob Monitor", "--days", "10"});
    }

    void TearDown() override
    {
        window_.reset();
        for (QProcess *p : {&closeApp_, &lookAlike_}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        MessageBoxes::setTestMode(false);
        qunsetenv("TOKEN_NSSDB");
        qunsetenv("SIMTOKEN_HOME");
    }

    void Sim(const QStringList &args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(TOKEN_BIN_DIR "/simtoken"),
                QStringList{QStringLiteral("--home"), sim_} + args);
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << ": " << p.readAll().toStdString();
    }

    monitor::MonitorConfig Config() const
    {
        monitor::MonitorConfig c;
        c.appFolder = tmp_.path() + QStringLiteral("/app/");
        c.appInfo.PKCS11Lib = QStringLiteral(TOKEN_BIN_DIR "/libsimtoken-pkcs11.so");
        c.appInfo.CSPName = QStringLiteral("simtoken");
        c.appInfo.PID = QStringLiteral("0x3000|0x3001");
        c.appInfo.APPName = QStringLiteral("TokenTray");
        c.appInfo.CloseAPP = QStringLiteral("tokentray-closeapp");
        c.userConfig.CertTips = 1;
        c.userConfig.CertDay = 30;
        return c;
    }

    void Start()
    {
        monitor::MonitorParts parts;
        parts.gateway = &gateway_;
        parts.shell = &shell_;
        parts.intervals = FastIntervals();
        window_ = std::make_unique<monitor::TMainForm>(Config(), parts, false);
        window_->Monitor().Start();
    }

    // A copy of sleep under the CloseAPP name, and one whose name only starts like it.
    void StartCloseAppTargets()
    {
        for (const QString &name :
             {QStringLiteral("tokentray-closeapp"), QStringLiteral("tokentray-closeapp2")})
            ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), tmp_.path() + QLatin1Char('/') + name));
        closeApp_.start(tmp_.path() + QStringLiteral("/tokentray-closeapp"), {QStringLiteral("600")});
        lookAlike_.start(tmp_.path() + QStringLiteral("/tokentray-closeapp2"), {QStringLiteral("600")});
        ASSERT_TRUE(closeApp_.waitForStarted(10000));
        ASSERT_TRUE(lookAlike_.waitForStarted(10000));
    }

    std::string Store() const { return nsstool::RawListing(db_); }
    bool WaitBalloonCount(const QString &text, int count)
    {
        return QTest::qWaitFor([&] { return shell_.Texts().count(text) >= count; }, kWaitMs);
    }
    monitor::TrayMonitor &M() { return window_->Monitor(); }

    QTemporaryDir tmp_;
    QString sim_;
    std::string db_;
    fakes::FakeShell shell_;
    RealTokenGateway gateway_;
    std::unique_ptr<monitor::TMainForm> window_;
    QProcess closeApp_;
    QProcess lookAlike_;
};

TEST_F(MonitorOnSimToken, PlugAndPullRegisterAndRemoveTheKeysCertificates)
{
    StartCloseAppTargets();
    Start();
    ASSERT_TRUE(M().LibraryReady());
    EXPECT_EQ(M().KeyCount(), 0);
    EXPECT_FALSE(shell_.visible);
    EXPECT_EQ(Store().find("Monitor"), std::string::npos);

    Sim({"insert", "SIMM000000000001"});
    ASSERT_TRUE(WaitBalloonCount(Tx(TextKey::K_Key_Arrival), 1));
    EXPECT_EQ(M().KeyCount(), 1);
    EXPECT_TRUE(shell_.visible);
    EXPECT_NE(Store().find("Alice Monitor"), std::string::npos) << Store();
    EXPECT_TRUE(MessageBoxes::takeShownTexts().isEmpty()) << "no expiry tip for a certificate valid a year";

    Sim({"insert", "SIMM000000000002"});
    ASSERT_TRUE(WaitBalloonCount(Tx(TextKey::K_Key_Arrival), 2));
    EXPECT_EQ(M().KeyCount(), 2);
    EXPECT_NE(Store().find("Bob Monitor"), std::string::npos) << Store();
    // Bob's certificate ends in ten days: one tip, with the date the certificate gives.
    const QStringList tips = MessageBoxes::takeShownTexts();
    ASSERT_EQ(tips.size(), 1);
    EXPECT_EQ(tips[0], QStringLiteral("Bob Monitor(%1 %2)")
                           .arg(QDate::currentDate().addDays(10).toString(QStringLiteral("yyyy-MM-dd")),
                                Tx(TextKey::K_EndTime)));

    // One of two pulled: the other stays registered, the icon stays, nothing is ended.
    Sim({"remove", "SIMM000000000001"});
    ASSERT_TRUE(WaitBalloonCount(Tx(TextKey::K_Key_Remove), 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !M().Timer("TUSBRemove")->isActive(); }, kWaitMs));
    EXPECT_EQ(M().KeyCount(), 1);
    EXPECT_TRUE(shell_.visible);
    EXPECT_EQ(Store().find("Alice Monitor"), std::string::npos) << Store();
    EXPECT_NE(Store().find("Bob Monitor"), std::string::npos) << Store();
    EXPECT_EQ(closeApp_.state(), QProcess::Running);

    // The last one pulled: certificates gone, the icon hidden later, CloseAPP ended, the process
    // whose name only begins alike left alone.
    Sim({"remove", "SIMM000000000002"});
    ASSERT_TRUE(WaitBalloonCount(Tx(TextKey::K_Key_Remove), 2));
    EXPECT_EQ(Store().find("Bob Monitor"), std::string::npos) << Store();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shell_.visible; }, kWaitMs));
    // The icon goes with the removal notice; CloseAPP is ended by the clean-up timer after it,
    // which runs only while this thread runs its events.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closeApp_.state() == QProcess::NotRunning; }, kWaitMs));
    EXPECT_EQ(closeApp_.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(lookAlike_.state(), QProcess::Running);
    EXPECT_EQ(M().ExpectedKeyCount(), 0);
}

TEST_F(MonitorOnSimToken, StartRegistersInsertedKeysAndTheEndRemovesThem)
{
    Sim({"insert", "SIMM000000000001"});
    Sim({"insert", "SIMM000000000002"});
    Start();
    EXPECT_EQ(M().KeyCount(), 2);
    EXPECT_TRUE(shell_.visible);
    EXPECT_TRUE(MessageBoxes::takeShownTexts().isEmpty());
    const std::string registered = Store();
    EXPECT_NE(registered.find("Alice Monitor"), std::string::npos) << registered;
    EXPECT_NE(registered.find("Bob Monitor"), std::string::npos) << registered;

    // "RegCert" registers again; the store holds each certificate once.
    M().HandleCommand(QStringLiteral("RegCert"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !M().Timer("TRegCertXE")->isActive(); }, kWaitMs));
    EXPECT_EQ(Store(), registered);

    // The monitor ends with the keys still inserted: their certificates go with it.
    window_->EndSession();
    const std::string after = Store();
    EXPECT_EQ(after.find("Alice Monitor"), std::string::npos) << after;
    EXPECT_EQ(after.find("Bob Monitor"), std::string::npos) << after;
}

TEST_F(MonitorOnSimToken, ALibraryThatCannotStartEndsWithTheMessage)
{
    monitor::MonitorParts parts;
    parts.gateway = &gateway_;
    parts.shell = &shell_;
    parts.intervals = FastIntervals();
    monitor::MonitorConfig config = Config();
    config.appInfo.PKCS11Lib = tmp_.path() + QStringLiteral("/no-such-module.so");
    window_ = std::make_unique<monitor::TMainForm>(config, parts, false);
    bool ended = false;
    QObject::connect(window_.get(), &monitor::TMainForm::Ended, [&] { ended = true; });
    M().Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, kWaitMs));
    EXPECT_EQ(MessageBoxes::takeShownTexts(), QStringList{Tx(TextKey::K_pkcs11Init_Error)});
}

} // namespace
