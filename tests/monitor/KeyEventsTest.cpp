// Key arrival and removal over the fake gateway: the search, registration, the start address,
// the companion program, expiry tips, the not-initialised hint, the removal check and clean-up,
// and keys that fail or go away in the middle.
#include "InterfaceTexts.h"
#include "MonitorFixture.h"
#include "MonitorTexts.h"
#include "OpLog.h"
#include "common/config/LanguageInfoAPI.h"
#include "common/texts/ProgramTexts.h"

#include <QApplication>

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

using fakes::FakeCert;
using fakes::FakeKey;

namespace {

using KeyEvents = MonitorFixture;

QStringList Registrations(const QStringList &calls)
{
    QStringList r;
    for (const QString &c : calls) {
        if (c.startsWith(QLatin1String("register")) || c.startsWith(QLatin1String("remove")))
            r << c;
    }
    return r;
}

TEST_F(KeyEvents, ArrivalOfAListedKeySearchesRegistersAndHints)
{
    Start();
    EXPECT_FALSE(shell_.visible);
    FakeKey key = Key(QStringLiteral("K0"));
    key.info.initialised = 0;
    Plug(key);
    EXPECT_EQ(M().ExpectedKeyCount(), 1);
    // The arrival started the retried search.
    EXPECT_TRUE(M().Timer("TFindUSBKey")->isActive());
    ASSERT_TRUE(WaitBalloon(Tx(TextKey::K_Key_Arrival)));
    EXPECT_TRUE(shell_.visible);
    EXPECT_EQ(M().KeyCount(), 1);
    EXPECT_EQ(shell_.balloons[0].icon, monitor::BalloonIcon::Information);
    EXPECT_EQ(Registrations(fx_.calls), QStringList{QStringLiteral("register 0")});
    // The not-initialised hint with the application's icon, and the default-PIN check for one key.
    ASSERT_TRUE(WaitBalloon(Tx(TextKey::Init_Info)));
    EXPECT_EQ(shell_.balloons.back().icon, monitor::BalloonIcon::Application);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs_.defaultPin == 1; }, kWaitMs));
    EXPECT_FALSE(M().Timer("TFindUSBKey")->isActive());
}

TEST_F(KeyEvents, UnlistedProductIdentifierCausesNoSearch)
{
    Start();
    Plug(Key(QStringLiteral("K0")), 0x1234);
    EXPECT_EQ(M().ExpectedKeyCount(), 0);
    EXPECT_FALSE(M().Timer("TFindUSBKey")->isActive());
    M().RemovalHandler(0x1234);
    EXPECT_FALSE(M().Timer("TCCIDRemove")->isActive());
    EXPECT_EQ(FindCalls(), 1); // the start's search only
}

TEST_F(KeyEvents, TwoKeysPluggedTogetherAreSearchedUntilBothAnswer)
{
    Start();
    // The library reports the second key from the third search on.
    const int first = FindCalls();
    OnFind([this, first](int n) {
        if (n == first + 3)
            gw_.keys.push_back(Key(QStringLiteral("K1")));
    });
    Plug(Key(QStringLiteral("K0")), kPid);
    M().ArrivalHandler(kOtherPid); // the second key's device
    EXPECT_EQ(M().ExpectedKeyCount(), 2);
    ASSERT_TRUE(WaitBalloon(Tx(TextKey::K_Key_Arrival)));
    EXPECT_EQ(M().KeyCount(), 2);
    EXPECT_EQ(FindCalls() - first, 3);
    ASSERT_EQ(shell_.balloons.size(), 1u);
    EXPECT_EQ(Registrations(fx_.calls), (QStringList{"register 0", "register 1"}));
    // No default-PIN check with two keys: the search's last step started no check timer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !M().Timer("TCheckDefaultUPIN")->isActive(); }, kWaitMs));
    EXPECT_EQ(dialogs_.defaultPin, 0);
}

TEST_F(KeyEvents, ADeviceTheLibraryNeverReportsGivesUpAfterFourSearches)
{
    Start();
    const int before = FindCalls();
    M().ArrivalHandler(kPid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !M().Timer("TFindUSBKey")->isActive(); }, kWaitMs));
    EXPECT_EQ(FindCalls() - before, 4);
    EXPECT_TRUE(shell_.balloons.empty());
    EXPECT_TRUE(MessageBoxes::takeShownTexts().isEmpty());
    EXPECT_EQ(M().ExpectedKeyCount(), 1);
    // Every later search gives up too until that device goes.
    gw_.keys.push_back(Key(QStringLiteral("K0")));
    M().RemovalHandler(kPid);
    Plug(Key(QStringLiteral("K1")));
    ASSERT_TRUE(WaitBalloon(Tx(TextKey::K_Key_Arrival)));
}

TEST_F(KeyEvents, RegistrationFailureIsShownPerKeyAndTheOthersGoOn)
{
    Start();
    fx_.registerResults = {{0, 10048}};
    Plug(Key(QStringLiteral("K0")));
    M().ArrivalHandler(kOtherPid);
    gw_.keys.push_back(Key(QStringLiteral("K1")));
    ASSERT_TRUE(WaitBalloon(Tx(TextKey::K_Key_Arrival)));
    EXPECT_EQ(MessageBoxes::takeShownTexts(), QStringList{QStringLiteral("注册证书失败，错误码 =10048")});
    EXPECT_EQ(Registrations(fx_.calls), (QStringList{"register 0", "register 1"}));
}

struct UrlCase
{
    const char *name;
    int mode;
    QString url;
    QStringList calls;
    bool refused; // a line in the operation log says the address was refused
};

class StartUrl : public MonitorFixture, public ::testing::WithParamInterface<UrlCase>
{
};

// Only http and https addresses are opened, in either browser mode; any other address is refused
// with a line in the operation log and no box.
TEST_P(StartUrl, OpensTheTrimmedAddressAsOneArgument)
{
    QTemporaryDir logDir;
    ASSERT_TRUE(logDir.isValid());
    const QByteArray savedLog = qgetenv("KEYLOG_DIR");
    qputenv("KEYLOG_DIR", QFile::encodeName(logDir.path()));
    monitor::MonitorConfig config = Config();
    config.userConfig.URLOpenMode = 1;
    config.userConfig.URL = GetParam().url;
    config.userConfig.BrowserMode = GetParam().mode;
    Start(config);
    Plug(Key(QStringLiteral("K0")));
    ASSERT_TRUE(WaitBalloon(Tx(TextKey::K_Key_Arrival)));
    QStringList opened;
    for (const QString &c : fx_.calls) {
        if (c.startsWith(QLatin1String("open ")) || c.startsWith(QLatin1String("browser ")))
            opened << c;
    }
    EXPECT_EQ(opened, GetParam().calls);
    EXPECT_TRUE(MessageBoxes::takeShownTexts().isEmpty());
    QFile log(logDir.filePath(QFileInfo(OpLogFilePath(QDate::currentDate())).fileName()));
    const QString logged = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    const bool refusalLogged =
        logged.contains(QStringLiteral("OpenStartURL refused")) && logged.contains(GetParam().url.trimmed());
    EXPECT_EQ(refusalLogged, GetParam().refused) << logged.toStdString();
    if (savedLog.isNull())
        qunsetenv("KEYLOG_DIR");
    else
        qputenv("KEYLOG_DIR", savedLog);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartUrl,
    ::testing::Values(UrlCase{"BlanksOnly", 0, QStringLiteral("   \t "), {}, false},
                      UrlCase{"Default",
                              0,
                              QStringLiteral("  https://example.org/a b  "),
                              {QStringLiteral("open https://example.org/a b")},
                              false},
                      UrlCase{"Browser",
                              1,
                              QStringLiteral(" https://example.org/?q=1;x "),
                              {QStringLiteral("browser https://example.org/?q=1;x")},
                              false},
                      UrlCase{"DefaultUpperCaseHttp",
                              0,
                              QStringLiteral("HTTP://Example.org/"),
                              {QStringLiteral("open HTTP://Example.org/")},
                              false},
                      UrlCase{"DefaultFile", 0, QStringLiteral("file:///etc/shadow"), {}, true},
                      UrlCase{"BrowserFile", 1, QStringLiteral("file:///etc/shadow"), {}, true},
                      UrlCase{"DefaultJavaScript", 0, QStringLiteral("javascript:alert(1)"), {}, true},
                      UrlCase{"BrowserJavaScript", 1, QStringLiteral("javascript:alert(1)"), {}, true},
                      UrlCase{"DefaultNoScheme", 0, QStringLiteral("www.example.org"), {}, true},
                      UrlCase{"DefaultPath", 0, QStringLiteral("/etc/shadow"), {}, true},
                      UrlCase{"BrowserOption", 1, QStringLiteral("--new-instance"), {}, true},
                      UrlCase{"DefaultFtp", 0, QStringLiteral("ftp://example.org/file"), {}, true},
                      UrlCase{"DefaultData", 0, QStringLiteral("data:text/html,<b>x</b>"), {}, true},
                      UrlCase{"DefaultNoHost", 0, QStringLiteral("https:///etc/shadow"), {}, true},
                      UrlCase{"DefaultMailto", 0, QStringLiteral("mailto:a@example.org"), {}, true}),
    [](const ::testing::TestParamInfo<UrlCase> &info) { return std::string(info.param.name); });

struct PluginCase
{
    const char *name;
    QString plugin;
    bool starts;
};

class PluginStart : public MonitorFixture, public ::testing::WithParamInterface<PluginCase>
{
};

TEST_P(PluginStart, StartsOnlyAFileOfTheProgramFolderWithBothArgumentPairs)
{
    monitor::MonitorConfig config = Config();
    const QString app = config.appFolder;
    for (const QString &name : {QStringLiteral("companion"), QStringLiteral("a;b $(x)")}) {
        QFile f(app + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
    }
    QDir().mkpath(app + QStringLiteral("sub"));
    // A file of the same name beside the program folder, and a link to it from inside.
    QFile outside(dir_.path() + QStringLiteral("/companion"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    QFile::link(outside.fileName(), app + QStringLiteral("linked"));
    config.appInfo.Plugin = GetParam().plugin;
    Start(config);
    Plug(Key(QStringLiteral("K0")));
    ASSERT_TRUE(WaitBalloon(Tx(TextKey::K_Key_Arrival)));
    QStringList started;
    for (const QString &c : fx_.calls) {
        if (c.startsWith(QLatin1String("start ")))
            started << c;
    }
    if (!GetParam().starts) {
        EXPECT_TRUE(started.isEmpty()) << started.join('\n').toStdString();
        return;
    }
    const QString path = QFileInfo(app + GetParam().plugin).canonicalFilePath();
    EXPECT_EQ(started, (QStringList{QStringLiteral("start %1 http 51235").arg(path),
                                    QStringLiteral("start %1 https 51245").arg(path)}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginStart,
    ::testing::Values(PluginCase{"Plain", QStringLiteral("companion"), true},
                      PluginCase{"ShellCharacters", QStringLiteral("a;b $(x)"), true},
                      PluginCase{"InsideThroughSub", QStringLiteral("sub/../companion"), true},
                      PluginCase{"Missing", QStringLiteral("absent"), false},
                      PluginCase{"Folder", QStringLiteral("sub"), false},
                      PluginCase{"Parent", QStringLiteral("../companion"), false},
                      PluginCase{"Absolute", QStringLiteral("/bin/true"), false},
                      PluginCase{"LinkOutside", QStringLiteral("linked"), false},
                      PluginCase{"Empty", QString(), false}),
    [](const ::testing::TestParamInfo<PluginCase> &info) { return std::string(info.param.name); });

TEST(ExpiryRule, LocalMidnightOfTheExpiryDate)
{
    const QDateTime now(QDate(2026, 6, 15), QTime(14, 30), Qt::LocalTime);
    struct Case
    {
        QDate date;
        int limit;
        bool expiring;
    };
    const Case cases[] = {
        {QDate(2025, 3, 1), 30, true},   // expired last year
        {QDate(2026, 6, 25), 30, true},  // ten days
        {QDate(2026, 7, 16), 30, false}, // 31 days
        {QDate(2026, 7, 15), 30, true},  // 29.4 days
        {QDate(2026, 6, 15), 0, true},   // limit 0 on the expiry date: from its midnight
        {QDate(2026, 6, 16), 0, false},  // limit 0 the day before
        {QDate(2026, 2, 30), 30, false}, // no such date
    };
    for (const Case &c : cases)
        EXPECT_EQ(monitor::TrayMonitor::IsExpiring(c.date.year(), c.date.month(), c.date.day(), c.limit, now),
                  c.expiring)
            << c.date.toString(Qt::ISODate).toStdString() << " limit " << c.limit;
}

TEST_F(KeyEvents, ExpiryTipsPerCertificateOnArrival)
{
    monitor::MonitorConfig config = Config();
    config.userConfig.CertTips = 1;
    config.userConfig.CertDay = 30;
    Start(config);
    const QDate today = QDate::currentDate();
    FakeKey key = Key(QStringLiteral("K0"));
    key.certs = {FakeCert{"Box A", KeySpecExchange, "CN=Old", today.addYears(-1)},
                 FakeCert{"Box A", KeySpecSignature, "CN=Soon", today.addDays(10)},
                 FakeCert{"Box B", KeySpecSignature, "CN=Later", today.addDays(31)}};
    Plug(key);
    ASSERT_TRUE(WaitBalloon(Tx(TextKey::K_Key_Arrival)));
    const QString end = Tx(TextKey::K_EndTime);
    EXPECT_EQ(
        MessageBoxes::takeShownTexts(),
        (QStringList{QStringLiteral("CN=Old(%1 %2)").arg(today.addYears(-1).toString("yyyy-MM-dd"), end),
                     QStringLiteral("CN=Soon(%1 %2)").arg(today.addDays(10).toString("yyyy-MM-dd"), end)}));
}

// The expiry tip does not wait: no window is modal while it is open (the tray menu opens), the
// monitor handles another key meanwhile, a live language switch rewords it, the next tip opens
// when it is closed and the default-PIN check comes after the last one.
TEST_F(KeyEvents, ExpiryTipsDoNotWaitAndFollowALanguageSwitch)
{
    monitor::MonitorConfig config = Config();
    config.userConfig.CertTips = 1;
    config.userConfig.CertDay = 30;
    Start(config);
    MessageBoxes::setTestMode(false);
    const QString soon = QDate::currentDate().addDays(10).toString(QStringLiteral("yyyy-MM-dd"));
    FakeKey key = Key(QStringLiteral("K0"));
    key.certs = {FakeCert{"Box", KeySpecExchange, "CN=One", QDate::currentDate().addDays(10)},
                 FakeCert{"Box", KeySpecSignature, "CN=Two", QDate::currentDate().addDays(10)}};
    Plug(key);
    ASSERT_TRUE(QTest::qWaitFor([&] { return MessageBoxes::openBoxCount() == 1; }, kWaitMs));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(M().ExpiryTipOpen());
    EXPECT_EQ(M().PendingExpiryTips(), 1);
    EXPECT_EQ(MessageBoxes::openBoxTexts(),
              (QStringList{BuiltInText(TextKey::P_MSGTitle), QStringLiteral("CN=One(%1 过期)").arg(soon)}));

    // A second key arrives and is handled while the tip stays open; its arrival adds no tip
    // already shown or queued.
    gw_.keys.push_back(Key(QStringLiteral("K1")));
    M().ArrivalHandler(kOtherPid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return M().KeyCount() == 2 && !M().Timer("TFindUSBKey")->isActive(); },
                                kWaitMs));
    EXPECT_TRUE(Registrations(fx_.calls).contains(QStringLiteral("register 1")));
    EXPECT_EQ(MessageBoxes::openBoxCount(), 1);
    EXPECT_EQ(M().PendingExpiryTips(), 1);

    // The language switch the settings dialog makes.
    ASSERT_TRUE(LoadLanguageFile(QStringLiteral(TOKEN_SOURCE_DIR "/data/Languages/EN_1033.lng")));
    SetProgramLanguage(ProgramLanguage::English);
    MessageBoxes::rewordOpenBoxes();
    EXPECT_EQ(MessageBoxes::openBoxTexts(),
              (QStringList{QStringLiteral("Information"), QStringLiteral("CN=One (%1 expires)").arg(soon)}));

    // The second key goes again while the tip is open; the tip about the first key stays.
    Pull(1, kOtherPid);
    ASSERT_TRUE(WaitBalloon(Tx(TextKey::K_Key_Remove)));
    ASSERT_EQ(M().KeyCount(), 1);
    EXPECT_EQ(MessageBoxes::openBoxCount(), 1);

    // Closing it opens the next one, in the new language; the default-PIN check of the one key
    // left waits for both.
    EXPECT_EQ(dialogs_.defaultPin, 0);
    ASSERT_TRUE(MessageBoxes::answerLastOpenBox());
    ASSERT_TRUE(QTest::qWaitFor([&] { return MessageBoxes::openBoxCount() == 1; }, kWaitMs));
    EXPECT_EQ(MessageBoxes::openBoxTexts(),
              (QStringList{QStringLiteral("Information"), QStringLiteral("CN=Two (%1 expires)").arg(soon)}));
    SetProgramLanguage(ProgramLanguage::Chinese);
    ASSERT_TRUE(MessageBoxes::answerLastOpenBox());
    EXPECT_FALSE(M().ExpiryTipOpen());
    EXPECT_EQ(MessageBoxes::openBoxCount(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs_.defaultPin == 1; }, kWaitMs));
}

TEST_F(KeyEvents, RemovalOfOneOfTwoKeysRemovesOnlyItsCertificatesAndKeepsTheIcon)
{
    gw_.keys = {Key(QStringLiteral("K0")), Key(QStringLiteral("K1"))};
    Start();
    fx_.Take();
    Pull(0);
    ASSERT_TRUE(WaitBalloon(Tx(TextKey::K_Key_Remove)));
    EXPECT_EQ(M().KeyCount(), 1);
    EXPECT_EQ(dialogs_.closed, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !M().Timer("TUSBRemove")->isActive(); }, kWaitMs));
    EXPECT_TRUE(shell_.visible);
    // The pulled key's certificates go by its serial number; the other key's stay untouched.
    EXPECT_EQ(fx_.Take(), (QStringList{"remove simtoken key K0"}));
    EXPECT_EQ(fx_.registered, QSet<QString>{QStringLiteral("K1")});
}

TEST_F(KeyEvents, RemovalOfTheLastKeyHidesTheIconWithTheNoticeAndEndsCloseAppLater)
{
    gw_.keys = {Key(QStringLiteral("K0"))};
    Start();
    fx_.Take();
    Pull(0);
    ASSERT_TRUE(WaitBalloon(Tx(TextKey::K_Key_Remove)));
    EXPECT_EQ(M().KeyCount(), 0);
    // The notice is given while the icon shows (its balloon may need it); the icon goes with it,
    // before the clean-up timer ends the programs.
    EXPECT_TRUE(shell_.balloons.back().iconVisible);
    EXPECT_FALSE(shell_.visible);
    EXPECT_TRUE(M().Timer("TUSBRemove")->isActive());
    EXPECT_EQ(fx_.Take(), (QStringList{"remove simtoken key K0"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !M().Timer("TUSBRemove")->isActive(); }, kWaitMs));
    EXPECT_EQ(fx_.Take(), (QStringList{"end browser forced", "end browser asked", "ssl cache", "url cache"}));
}

TEST_F(KeyEvents, CloseAppWithAPathEndsNothing)
{
    monitor::MonitorConfig config = Config();
    config.appInfo.CloseAPP = QStringLiteral("../../usr/bin/firefox");
    gw_.keys = {Key(QStringLiteral("K0"))};
    Start(config);
    fx_.Take();
    Pull(0);
    ASSERT_TRUE(WaitBalloon(Tx(TextKey::K_Key_Remove)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !M().Timer("TUSBRemove")->isActive(); }, kWaitMs));
    EXPECT_EQ(fx_.Take(), (QStringList{"remove simtoken key K0", "ssl cache", "url cache"}));
}

TEST_F(KeyEvents, PullAndPlugWithinTheCheckLeavesItToTheArrivalSearch)
{
    gw_.keys = {Key(QStringLiteral("K0"))};
    Start();
    fx_.Take();
    Pull(0);
    Plug(Key(QStringLiteral("K0")));
    ASSERT_TRUE(WaitBalloon(Tx(TextKey::K_Key_Arrival)));
    // The removal check has run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !M().Timer("TCCIDRemove")->isActive(); }, kWaitMs));
    EXPECT_FALSE(shell_.Texts().contains(Tx(TextKey::K_Key_Remove)));
    EXPECT_EQ(Registrations(fx_.Take()), QStringList{QStringLiteral("register 0")});
    EXPECT_TRUE(shell_.visible);
}

TEST_F(KeyEvents, RemovalOfAnUnknownDeviceChangesNothing)
{
    gw_.keys = {Key(QStringLiteral("K0"))};
    Start();
    fx_.Take();
    M().RemovalHandler(kOtherPid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !M().Timer("TCCIDRemove")->isActive(); }, kWaitMs));
    EXPECT_TRUE(fx_.Take().isEmpty());
    EXPECT_TRUE(shell_.balloons.empty());
}

// One damaged key beside a healthy one: the healthy one is listed, registered and kept.
TEST_F(KeyEvents, OneFailingKeyDoesNotHideTheHealthyOneAtStart)
{
    for (const bool failConnect : {false, true}) {
        SCOPED_TRACE(failConnect ? "connect fails" : "information read fails");
        gw_.keys = {Key(QStringLiteral("GOOD")), Key(QStringLiteral("BAD"))};
        Damage(gw_.keys[1]);
        if (failConnect)
            gw_.keys[1].failing[QStringLiteral("token_connect")] = kCkrTokenNotPresent;
        std::swap(gw_.keys[0], gw_.keys[1]); // the damaged key first, then again last below
        if (failConnect)
            std::swap(gw_.keys[0], gw_.keys[1]);
        fx_.Take();
        Start();
        EXPECT_EQ(M().KeyCount(), 1);
        EXPECT_EQ(QString::fromUtf8(M().Key(0).serialNumber), QStringLiteral("GOOD"));
        const int slot = failConnect ? 0 : 1;
        EXPECT_EQ(M().KeySlot(0), slot);
        EXPECT_TRUE(shell_.visible);
        EXPECT_EQ(Registrations(fx_.Take()), QStringList{QStringLiteral("register %1").arg(slot)});
        window_.reset();
    }
}

TEST_F(KeyEvents, OneFailingKeyOnArrivalStillRegistersTheHealthyOne)
{
    Start();
    FakeKey bad = Key(QStringLiteral("BAD"));
    Damage(bad);
    Plug(bad);
    Plug(Key(QStringLiteral("GOOD")), kOtherPid);
    ASSERT_TRUE(WaitBalloon(Tx(TextKey::K_Key_Arrival)));
    EXPECT_EQ(M().KeyCount(), 1);
    EXPECT_EQ(Registrations(fx_.calls), QStringList{QStringLiteral("register 1")});
}

TEST_F(KeyEvents, AKeyNotReadableAtTheFirstSearchIsWaitedFor)
{
    Start();
    const int first = FindCalls();
    OnFind([this, first](int n) {
        if (n == first + 2)
            Damage(gw_.keys[0], false);
    });
    FakeKey slow = Key(QStringLiteral("SLOW"));
    Damage(slow);
    Plug(slow);
    ASSERT_TRUE(WaitBalloon(Tx(TextKey::K_Key_Arrival)));
    EXPECT_EQ(FindCalls() - first, 2);
    EXPECT_EQ(M().KeyCount(), 1);
    EXPECT_EQ(Registrations(fx_.calls), QStringList{QStringLiteral("register 0")});
}

TEST_F(KeyEvents, AKeyTurningBadInTheRemovalCheckKeepsTheHealthyKeysCertificates)
{
    gw_.keys = {Key(QStringLiteral("K0")), Key(QStringLiteral("K1"))};
    Start();
    fx_.Take();
    Damage(gw_.keys[0]); // still reported by the library
    M().RemovalHandler(kPid);
    ASSERT_TRUE(WaitBalloon(Tx(TextKey::K_Key_Remove)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !M().Timer("TUSBRemove")->isActive(); }, kWaitMs));
    EXPECT_EQ(M().KeyCount(), 1);
    EXPECT_EQ(M().KeySlot(0), 1);
    EXPECT_TRUE(shell_.visible);
    // The bad key's certificates removed, the healthy key's left alone; nothing ended, no cache
    // cleared.
    EXPECT_EQ(fx_.Take(), (QStringList{"remove simtoken key K0"}));
    // A later removal notification while both stay as they are changes nothing.
    M().RemovalHandler(kPid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !M().Timer("TCCIDRemove")->isActive(); }, kWaitMs));
    EXPECT_TRUE(fx_.Take().isEmpty());
}

TEST_F(KeyEvents, MoreKeysThanTheTableHoldsAreCutAtTheLimit)
{
    for (int i = 0; i < 20; ++i)
        gw_.keys.push_back(Key(QStringLiteral("K%1").arg(i)));
    Start();
    EXPECT_EQ(M().KeyCount(), monitor::kMaxKeys);
    EXPECT_EQ(M().FoundKeyCount(), 20);
    EXPECT_EQ(Registrations(fx_.Take()).size(), monitor::kMaxKeys);
    EXPECT_EQ(QString::fromUtf8(M().Key(16).serialNumber), QStringLiteral("K16"));
}

// The keys left out are said once, naming how many; a later search with the same keys says
// nothing more, one with another number says it again.
TEST_F(KeyEvents, KeysLeftOutOfTheTableAreSaidOnce)
{
    for (int i = 0; i < 20; ++i)
        gw_.keys.push_back(Key(QStringLiteral("K%1").arg(i, 2, 10, QLatin1Char('0'))));
    Start();
    const QString three = monitor::KeysLeftOutText(3, monitor::kMaxKeys);
    EXPECT_TRUE(three.contains(QLatin1String("3")));
    EXPECT_EQ(shell_.Texts(), QStringList{three});
    Plug(Key(QStringLiteral("K20")));
    ASSERT_TRUE(WaitBalloon(Tx(TextKey::K_Key_Arrival)));
    M().RemovalHandler(kOtherPid); // a device that was none of the keys
    ASSERT_TRUE(QTest::qWaitFor([&] { return !M().Timer("TCCIDRemove")->isActive(); }, kWaitMs));
    EXPECT_EQ(shell_.Texts(), (QStringList{three, monitor::KeysLeftOutText(4, monitor::kMaxKeys),
                                           Tx(TextKey::K_Key_Arrival)}));
}

// The store holds exactly the plugged keys' certificates after any plugs and pulls: a key
// swapped within the removal check, keys pulled and plugged faster than the check, two removals
// within one check (one notification covers both).
struct SwapCase
{
    const char *name;
    QStringList atStart;
    QStringList steps;  // "+K": plugged, "-K": pulled, "20": a wait of so many ms
    int removalNotices; // -1: at least one (a storm's pace decides how many checks run)
};

class PlugsAndPulls : public MonitorFixture, public ::testing::WithParamInterface<SwapCase>
{
};

TEST_P(PlugsAndPulls, LeaveExactlyThePluggedKeysRegistered)
{
    for (const QString &serial : GetParam().atStart)
        gw_.keys.push_back(Key(serial));
    Start();
    for (const QString &step : GetParam().steps) {
        const QString serial = step.mid(1);
        if (step.startsWith(QLatin1Char('+'))) {
            Plug(Key(serial));
        } else if (step.startsWith(QLatin1Char('-'))) {
            int slot = -1;
            for (size_t i = 0; i < gw_.keys.size(); ++i) {
                if (QString::fromLatin1(gw_.keys[i].info.serialNumber) == serial)
                    slot = static_cast<int>(i);
            }
            ASSERT_GE(slot, 0) << step.toStdString();
            Pull(slot);
        } else {
            QTest::qWait(step.toInt()); // the pace of the user's hand
        }
    }
    QSet<QString> plugged;
    for (const FakeKey &key : gw_.keys)
        plugged.insert(QString::fromLatin1(key.info.serialNumber));
    // Settled: no search, removal check or clean-up is left to run.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !M().Timer("TFindUSBKey")->isActive() && !M().Timer("TCCIDRemove")->isActive() &&
                   !M().Timer("TUSBRemove")->isActive();
        },
        kWaitMs));
    EXPECT_EQ(fx_.registered, plugged);
    EXPECT_EQ(M().KeyCount(), static_cast<int>(plugged.size()));
    const int notices = static_cast<int>(shell_.Texts().count(Tx(TextKey::K_Key_Remove)));
    if (GetParam().removalNotices >= 0)
        EXPECT_EQ(notices, GetParam().removalNotices);
    else
        EXPECT_GE(notices, 1);
}

QStringList Storm()
{
    QStringList steps;
    for (int i = 0; i < 8; ++i)
        steps << "-A"
              << "10"
              << "+B"
              << "30"
              << "-B"
              << "10"
              << "+A"
              << "30";
    return steps;
}

INSTANTIATE_TEST_SUITE_P(Cases, PlugsAndPulls,
                         ::testing::Values(SwapCase{"QuickSwap", {"A"}, {"-A", "20", "+B"}, 1},
                                           SwapCase{"SwapBackToTheSameKey", {"A"}, {"-A", "+A"}, 0},
                                           SwapCase{"TwoRemovalsInOneCheck", {"A", "B"}, {"-A", "-B"}, 1},
                                           SwapCase{"SwapOneOfTwo", {"A", "B"}, {"-B", "20", "+C"}, 1},
                                           SwapCase{"Storm", {"A"}, Storm(), -1}),
                         [](const ::testing::TestParamInfo<SwapCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(KeyEvents, MoreProductIdentifiersThanTheListHoldsAreCut)
{
    monitor::MonitorConfig config = Config();
    QStringList pids;
    for (int i = 0; i < 40; ++i)
        pids << QString::number(0x4000 + i);
    config.appInfo.PID = pids.join(QLatin1Char('|'));
    Start(config);
    EXPECT_EQ(M().PidList().count, 33);
    M().ArrivalHandler(0x4000 + 32);
    EXPECT_EQ(M().ExpectedKeyCount(), 1);
    M().ArrivalHandler(0x4000 + 33);
    EXPECT_EQ(M().ExpectedKeyCount(), 1);
}

// Real message boxes from here on: a removal runs inside an open box's loop.
TEST_F(KeyEvents, KeyPulledWhileAnExpiryTipIsOpenClosesTheTipAndLeavesNoCertificates)
{
    monitor::MonitorConfig config = Config();
    config.userConfig.CertTips = 1;
    config.userConfig.CertDay = 30;
    Start(config);
    MessageBoxes::setTestMode(false);
    FakeKey key = Key(QStringLiteral("K0"));
    key.certs = {FakeCert{"Box", KeySpecExchange, "CN=One", QDate::currentDate().addDays(3)},
                 FakeCert{"Box", KeySpecSignature, "CN=Two", QDate::currentDate().addDays(4)}};
    WhenBoxOpens([this] { Pull(0); });
    Plug(key);
    ASSERT_TRUE(WaitBalloon(Tx(TextKey::K_Key_Remove)));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return MessageBoxes::openBoxCount() == 0 && !shell_.visible; }, kWaitMs));
    // The store's last change is the removal: nothing registered after it.
    const QStringList reg = Registrations(fx_.calls);
    ASSERT_FALSE(reg.isEmpty());
    EXPECT_EQ(reg.back(), QStringLiteral("remove simtoken key K0"));
    EXPECT_EQ(M().KeyCount(), 0);
}

TEST_F(KeyEvents, KeyPulledWhileARegistrationErrorIsOpenClosesItAndLeavesNoCertificates)
{
    monitor::MonitorConfig config = Config();
    config.appInfo.Plugin = QStringLiteral("companion");
    QFile companion(config.appFolder + QStringLiteral("companion"));
    ASSERT_TRUE(companion.open(QIODevice::WriteOnly));
    Start(config);
    MessageBoxes::setTestMode(false);
    fx_.registerResults = {{0, 10005}};
    WhenBoxOpens([this] { Pull(0); });
    Plug(Key(QStringLiteral("K0")));
    ASSERT_TRUE(WaitBalloon(Tx(TextKey::K_Key_Remove)));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return MessageBoxes::openBoxCount() == 0 && !shell_.visible; }, kWaitMs));
    const QStringList reg = Registrations(fx_.calls);
    EXPECT_EQ(reg, (QStringList{"register 0", "remove simtoken key K0"}));
    EXPECT_EQ(M().KeyCount(), 0);
    // The arrival search went on after the box and ended: the companion's second start is its
    // step before the default-PIN check would be started.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !fx_.calls.filter(QStringLiteral("https 51245")).isEmpty() &&
                   !M().Timer("TCheckDefaultUPIN")->isActive();
        },
        kWaitMs));
    EXPECT_EQ(dialogs_.defaultPin, 0);
}

TEST_F(KeyEvents, RemovalOfTheLastKeyAnswersAnOpenQuestionWithNo)
{
    gw_.keys = {Key(QStringLiteral("K0"))};
    Start();
    MessageBoxes::setTestMode(false);
    int answer = -1;
    WhenBoxOpens([this] { Pull(0); });
    QTimer::singleShot(0,
                       [&] { answer = AskYesNo(window_.get(), QStringLiteral("Change the PIN?")) ? 1 : 0; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer >= 0; }, kWaitMs));
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(shell_.Texts().contains(Tx(TextKey::K_Key_Remove)));
}

// The same box about the same key is open at most once: a second search that meets the same
// registration failure while the first box is open shows no second one.
TEST_F(KeyEvents, TheSameMessageAboutTheSameKeyIsOpenOnce)
{
    Start();
    MessageBoxes::setTestMode(false);
    fx_.registerResults = {{0, 10048}};
    int openAtTheEnd = -1;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The second search got past the first key (registered the second) or stacked a box.
        if (fx_.calls.contains(QStringLiteral("register 1")) || MessageBoxes::openBoxCount() > 1) {
            watch.stop();
            openAtTheEnd = MessageBoxes::openBoxCount();
            while (MessageBoxes::answerLastOpenBox()) {
            }
        }
    });
    WhenBoxOpens([&] {
        Plug(Key(QStringLiteral("K1")), kOtherPid);
        watch.start();
    });
    Plug(Key(QStringLiteral("K0")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return openAtTheEnd >= 0 && MessageBoxes::openBoxCount() == 0; }, kWaitMs));
    EXPECT_EQ(openAtTheEnd, 1);
}

// A box about a key closes when that key is pulled, though another key stays.
TEST_F(KeyEvents, ABoxAboutAPulledKeyClosesWhileAnotherKeyStays)
{
    monitor::MonitorConfig config = Config();
    config.userConfig.CertTips = 1;
    config.userConfig.CertDay = 30;
    gw_.keys = {Key(QStringLiteral("K0"))};
    Start(config);
    MessageBoxes::setTestMode(false);
    FakeKey key = Key(QStringLiteral("K1"));
    key.certs = {FakeCert{"Box", KeySpecExchange, "CN=Soon", QDate::currentDate().addDays(3)}};
    WhenBoxOpens([this] { Pull(1); });
    Plug(key, kOtherPid);
    ASSERT_TRUE(WaitBalloon(Tx(TextKey::K_Key_Remove)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return MessageBoxes::openBoxCount() == 0; }, kWaitMs));
    EXPECT_EQ(M().KeyCount(), 1);
    EXPECT_EQ(fx_.registered, QSet<QString>{QStringLiteral("K0")});
}

TEST_F(KeyEvents, RemovalOfOneOfTwoKeysLeavesAnOpenQuestionOpen)
{
    gw_.keys = {Key(QStringLiteral("K0")), Key(QStringLiteral("K1"))};
    Start();
    MessageBoxes::setTestMode(false);
    int answer = -1;
    int openAfterRemoval = -1;
    // Inside the box's loop: pull one key, wait for the removal to be handled, then answer Yes.
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (shell_.Texts().contains(Tx(TextKey::K_Key_Remove))) {
            watch.stop();
            openAfterRemoval = MessageBoxes::openBoxCount();
            MessageBoxes::answerOpenBoxes(QMessageBox::Yes);
        }
    });
    WhenBoxOpens([&] {
        Pull(0);
        watch.start();
    });
    QTimer::singleShot(0,
                       [&] { answer = AskYesNo(window_.get(), QStringLiteral("Change the PIN?")) ? 1 : 0; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer >= 0; }, kWaitMs));
    EXPECT_EQ(openAfterRemoval, 1);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(dialogs_.closed, 1);
}

} // namespace

// A registration failure box outlives no cause: when a later try registers the key (a database
// that was locked or read-only for a while), the box about that key closes, at start and on
// arrival alike; a box about another key stays.
TEST_F(KeyEvents, ARegistrationFailureBoxClosesWhenALaterTryRegistersTheKey)
{
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "at start" : "on arrival");
        gw_.keys.clear();
        fx_.registered.clear();
        fx_.registerResults = {{0, 20000 + 0x30}};
        if (atStart)
            gw_.keys = {Key(QStringLiteral("K0"))};
        MessageBoxes::setTestMode(false);
        QStringList openWhenRegistered;
        int openAfterOtherKey = -1;
        // A box still open a while after the key registered is closed here, so that the test
        // ends (the start-up box holds Start until it closes).
        bool stayedOpen = false;
        QTimer fallback;
        fallback.setSingleShot(true);
        fallback.setInterval(3000);
        QObject::connect(&fallback, &QTimer::timeout, [&] {
            stayedOpen = MessageBoxes::openBoxCount() > 0;
            while (MessageBoxes::answerLastOpenBox()) {
            }
        });
        WhenBoxOpens([&] {
            openWhenRegistered = MessageBoxes::openBoxTexts();
            fx_.RegisterLater(QStringLiteral("K9"));
            openAfterOtherKey = MessageBoxes::openBoxCount();
            fx_.RegisterLater(QStringLiteral("K0"));
            fallback.start();
        });
        Start();
        if (!atStart)
            Plug(Key(QStringLiteral("K0")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !openWhenRegistered.isEmpty(); }, kWaitMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return MessageBoxes::openBoxCount() == 0; }, kWaitMs));
        // The box showed the code as before and closed without the user once the key registered.
        EXPECT_TRUE(openWhenRegistered.contains(monitor::RegisterFailedText(20000 + 0x30, atStart)))
            << openWhenRegistered.join('|').toStdString();
        EXPECT_EQ(openAfterOtherKey, 1) << "another key's registration leaves the box open";
        EXPECT_FALSE(stayedOpen) << "the box outlived its cause";
        EXPECT_EQ(M().KeyCount(), 1);
        window_.reset();
    }
}
