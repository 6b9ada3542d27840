// Whole-program runs of the built TokenTray on the card stack: the simulated key as a PIV card in
// vsmartcard-vpcd's readers, a private pcscd (scripts/pcscd-session.sh) and OpenSC's PKCS#11
// module named by APPInfo.ini as PKCS11Lib and CSPLib, in a private desktop. What the user sees
// (the arrival and removal notifications) and what other programs see (the card's certificates in
// the user's NSS database) when cards go in and out, and when pcscd starts after the monitor.
#include "CardStack.h"
#include "MonitorProgramFixture.h"
#include "PrivatePcscd.h"

#include <QStandardPaths>

#include <iostream>

namespace {

const QString kSocket = QStringLiteral("/run/pcscd/pcscd.comm");

class CardProgram : public MonitorProgram
{
protected:
    void SetUp() override
    {
        const QString why = PrivatePcscdUnavailable();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        if (const QString unavailable = e2e::CardStackUnavailable(); !unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        ASSERT_NO_FATAL_FAILURE(MonitorProgram::SetUp());
        // Only cards: the keys' USB face stays unplugged.
        ASSERT_EQ(Simtoken({QStringLiteral("remove"), kDemoKey}).exitCode, 0);
        ASSERT_EQ(Simtoken({QStringLiteral("remove"), kFingerKey}).exitCode, 0);
        app_ = root_ + QStringLiteral("/app/");
        ASSERT_NO_FATAL_FAILURE(
            e2e::MakeCardAppFolder(app_, kBin, {QStringLiteral("TokenTray"), QStringLiteral("TokenDesk")}));
        // The operation log, shown when a test fails.
        ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/log")));
        env_.insert(QStringLiteral("KEYLOG_DIR"), root_ + QStringLiteral("/log"));
        // A test before this one may have stopped the session's pcscd: one of the suite's own then.
        if (!QFileInfo::exists(kSocket)) {
            ownPcscd_ = std::make_unique<PrivatePcscd>(root_ + QStringLiteral("/pcscd"));
            ASSERT_TRUE(ownPcscd_->Start());
        }
    }

    void TearDown() override
    {
        if (HasFailure()) {
            for (const QString &name : QDir(root_ + QStringLiteral("/log")).entryList(QDir::Files)) {
                QFile log(root_ + QStringLiteral("/log/") + name);
                if (log.open(QIODevice::ReadOnly))
                    std::cerr << "operation log " << name.toStdString() << ":\n"
                              << log.readAll().toStdString();
            }
        }
        for (const QString &serial : {kDemoKey, kFingerKey})
            Simtoken({QStringLiteral("card"), QStringLiteral("remove"), serial});
        MonitorProgram::TearDown();
    }

    static void TearDownTestSuite()
    {
        ownPcscd_.reset();
        MonitorProgram::TearDownTestSuite();
    }

    bool InsertCard(const QString &serial, int reader)
    {
        return e2e::InsertCard([this](const QStringList &args) { return Simtoken(args).exitCode; }, serial,
                               reader, kWaitMs);
    }
    bool RemoveCard(const QString &serial)
    {
        return Simtoken({QStringLiteral("card"), QStringLiteral("remove"), serial}).exitCode == 0;
    }

    // The operation logs of the programs, one after the other.
    QString OperationLog() const
    {
        QString text;
        for (const QString &name : QDir(root_ + QStringLiteral("/log")).entryList(QDir::Files)) {
            QFile log(root_ + QStringLiteral("/log/") + name);
            if (log.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(log.readAll());
        }
        return text;
    }

    Outcome Xdotool(const QStringList &args) const { return RunTool(QStringLiteral("xdotool"), args, env_); }

    QStringList Registered(const char *pattern) const
    {
        QStringList names = StoreNicknames().filter(QRegularExpression(QLatin1String(pattern)));
        names.sort();
        return names;
    }

    QString app_;
    static std::unique_ptr<PrivatePcscd> ownPcscd_;
};

std::unique_ptr<PrivatePcscd> CardProgram::ownPcscd_;

// Card in, card out, three times: one arrival and one removal notification each time, the card's
// certificates registered and gone again; then a quick swap of two cards in the two readers.
TEST_F(CardProgram, CardsInAndOutAreArrivalsAndRemovalsWithTheirCertificates)
{
    QProcess monitor;
    ASSERT_NO_FATAL_FAILURE(StartMonitor(monitor, app_ + QStringLiteral("TokenTray")));
    EXPECT_TRUE(Registered("^Demo User").isEmpty());

    QStringList first;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const qsizetype arrivals = Notifications(kCaption).count(kArrival);
        ASSERT_TRUE(InsertCard(kDemoKey, 0));
        EXPECT_TRUE(WaitForNotification(kArrival, arrivals))
            << Notifications(kCaption).join(QLatin1Char('|')).toStdString();
        // The demo key's card carries five certificates (9C, 9D and the retired slots 82 to 84);
        // they are registered one after the other.
        EXPECT_TRUE(QTest::qWaitFor([&] { return Registered("^Demo User").size() == 5; }, kWaitMs))
            << StoreNicknames().join(QLatin1Char('|')).toStdString();
        if (round == 0)
            first = Registered("^Demo User");
        EXPECT_EQ(Registered("^Demo User"), first);

        const qsizetype removals = Notifications(kCaption).count(kRemoval);
        ASSERT_TRUE(RemoveCard(kDemoKey));
        EXPECT_TRUE(WaitForNotification(kRemoval, removals));
        EXPECT_TRUE(QTest::qWaitFor([&] { return Registered("^Demo User").isEmpty(); }, kWaitMs))
            << StoreNicknames().join(QLatin1Char('|')).toStdString();
        // One notification each, however many sources told of the card.
        EXPECT_EQ(Notifications(kCaption).count(kArrival), arrivals + 1);
        EXPECT_EQ(Notifications(kCaption).count(kRemoval), removals + 1);
    }
    ASSERT_EQ(::kill(static_cast<pid_t>(monitor.processId()), SIGTERM), 0);
    EXPECT_TRUE(monitor.waitForFinished(kWaitMs));
}

// A quick swap: the demo card out of reader 0 and the finger key's card into reader 1 at once.
// In the end only the finger key's certificates are registered.
TEST_F(CardProgram, AQuickSwapOfTwoCardsInTwoReadersLeavesTheNewCardsCertificates)
{
    QProcess monitor;
    ASSERT_NO_FATAL_FAILURE(StartMonitor(monitor, app_ + QStringLiteral("TokenTray")));
    ASSERT_TRUE(InsertCard(kDemoKey, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Registered("^Demo User").isEmpty(); }, kWaitMs));
    ASSERT_TRUE(RemoveCard(kDemoKey));
    ASSERT_TRUE(InsertCard(kFingerKey, 1));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Registered("^Demo User").isEmpty() && !Registered("^Finger User").isEmpty(); }, kWaitMs))
        << StoreNicknames().join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(monitor.processId()), SIGTERM), 0);
    EXPECT_TRUE(monitor.waitForFinished(kWaitMs));
}

// TokenDesk as its own process on the card: the PIN typed into the login page (xdotool, as a user
// would: the key tree's certificates node, Enter, the PIN, Enter) opens the certificate page;
// the card pulled meanwhile leaves the program listing no key, still running and answering, and
// "CLOSE" ends it normally.
TEST_F(CardProgram, TokenDeskGoesOnWhenTheCardIsPulledWhileItsCertificatesAreShown)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed (scripts/install-deps.sh)";
    ASSERT_TRUE(InsertCard(kDemoKey, 0));
    QProcess manager;
    ASSERT_NO_FATAL_FAILURE(StartManager(manager, app_ + QStringLiteral("TokenDesk")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ManagerErrors().contains(" count=1 "); }, kWaitMs))
        << ManagerErrors().toStdString();

    QString window;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            window = Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--class"), QStringLiteral("TokenDesk")})
                         .output.section(QLatin1Char('\n'), 0, 0)
                         .trimmed();
            return !window.isEmpty();
        },
        kWaitMs));
    Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    // The tree has the focus: its root, the key, the user PIN, the key name, the certificates.
    ASSERT_EQ(Xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("200"),
                       QStringLiteral("Home"), QStringLiteral("Down"), QStringLiteral("Down"),
                       QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")})
                  .exitCode,
              0);
    ASSERT_EQ(Xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                       QStringLiteral("12345678")})
                  .exitCode,
              0);
    ASSERT_EQ(Xdotool({QStringLiteral("key"), QStringLiteral("Return")}).exitCode, 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QString log = OperationLog();
            return log.contains(QStringLiteral("token_login end rtn=0")) &&
                   log.contains(QStringLiteral("container_load_all end rtn=0"));
        },
        kWaitMs))
        << OperationLog().toStdString();

    const qsizetype searches = ManagerErrors().count("tokendesk-trace keys");
    ASSERT_TRUE(RemoveCard(kDemoKey));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QByteArray err = ManagerErrors();
            return err.count("tokendesk-trace keys") > searches &&
                   err.mid(err.lastIndexOf("tokendesk-trace keys")).contains(" count=0 ");
        },
        kWaitMs))
        << ManagerErrors().toStdString();
    ASSERT_EQ(manager.state(), QProcess::Running);
    ASSERT_EQ(RunTool(kBin + QStringLiteral("/tokenctl"),
                      {QStringLiteral("send"), QStringLiteral("TTK8800_Mgr"), QStringLiteral("CLOSE")}, env_)
                  .exitCode,
              0);
    ASSERT_TRUE(manager.waitForFinished(kWaitMs));
    EXPECT_TRUE(manager.exitStatus() == QProcess::NormalExit && manager.exitCode() == 0)
        << ManagerErrors().toStdString();
}

// A monitor started while pcscd is not running (OpenSC then knows no reader) notices the card
// once pcscd runs.
TEST_F(CardProgram, AMonitorStartedBeforePcscdSeesTheCardOncePcscdRuns)
{
    // Stop the session's pcscd (or the suite's own).
    if (ownPcscd_) {
        ownPcscd_->Stop();
    } else {
        QFile pidFile(QStringLiteral("/run/pcscd/pcscd.pid"));
        ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
        const pid_t pcscd = static_cast<pid_t>(pidFile.readAll().trimmed().toInt());
        ASSERT_GT(pcscd, 0);
        ASSERT_EQ(::kill(pcscd, SIGTERM), 0);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(kSocket); }, kWaitMs));

    QProcess monitor;
    ASSERT_NO_FATAL_FAILURE(StartMonitor(monitor, app_ + QStringLiteral("TokenTray")));
    ownPcscd_ = std::make_unique<PrivatePcscd>(root_ + QStringLiteral("/pcscd"));
    ASSERT_TRUE(ownPcscd_->Start());
    const qsizetype arrivals = Notifications(kCaption).count(kArrival);
    ASSERT_TRUE(InsertCard(kDemoKey, 0));
    EXPECT_TRUE(WaitForNotification(kArrival, arrivals))
        << Notifications(kCaption).join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Registered("^Demo User").isEmpty(); }, kWaitMs))
        << StoreNicknames().join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(monitor.processId()), SIGTERM), 0);
    EXPECT_TRUE(monitor.waitForFinished(kWaitMs));
}

} // namespace
