// Key discovery: the key nodes, the key information rows, keys plugged in and pulled out while
// the window runs.
#include "Formatting.h"
#include "InterfaceTexts.h"
#include "ManagerFixture.h"

#include <QFile>
#include <QTest>
#include <QTimer>

using namespace manager;

TEST_F(ManagerTest, TwoKeysAreListedWithTheirPageNodesAndTheFirstKeysInformation)
{
    Sim({"create", "--serial", "SIMA000000000001", "--label", "  Padded Key"});
    Sim({"create", "--serial", "SIMA000000000002", "--label", "Finger", "--model", "fingerprint"});
    Sim({"insert", "SIMA000000000001"});
    Sim({"insert", "SIMA000000000002"});
    Start();
    ASSERT_EQ(window_->KeyCount(), 2);
    QTreeWidgetItem *root = Tree()->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_EQ(root->child(0)->text(0), QStringLiteral("Padded Key")); // trimmed in the tree
    const QStringList plainPages{Tx(TextKey::Main_Form_btn_SetUPIN), Tx(TextKey::Main_Form_btn_SetKeyName),
                                 Tx(TextKey::Main_Form_Groupbox), Tx(TextKey::P_Remoteunlock)};
    const QStringList fingerPages{Tx(TextKey::Main_Form_btn_SetUPIN), Tx(TextKey::Main_Form_btn_SetKeyName),
                                  Tx(TextKey::Main_Form_Groupbox), Tx(TextKey::F_User_Finger),
                                  Tx(TextKey::P_Remoteunlock)};
    // Each key's sensor is read from its own SKF device.
    EXPECT_EQ(Children(root->child(0)), plainPages);
    EXPECT_EQ(Children(root->child(1)), fingerPages);
    EXPECT_EQ(window_->CurrentKey(), 0);
    EXPECT_EQ(window_->KeyLoginState(0), LoginPresent);
    EXPECT_EQ(window_->KeyLoginState(1), LoginPresent);
    EXPECT_EQ(Pages()->currentIndex(), PageKeyInfo);

    auto *lv = Find<QTreeWidget>("lv");
    ASSERT_GE(lv->topLevelItemCount(), 12);
    const TKeyInfo &key = window_->Key(0);
    const std::pair<TextKey, QString> rows[] = {
        {TextKey::K_Info_labelName, QStringLiteral("  Padded Key")},
        {TextKey::K_Info_Sn, QStringLiteral("SIMA000000000001")},
        {TextKey::K_Info_maxPinLen, QStringLiteral("16")},
        {TextKey::K_Info_minPinLen, QStringLiteral("6")},
        {TextKey::Admin_label_TryCount, QStringLiteral("10")},
        {TextKey::S_KeyTryTime, QStringLiteral("10")},
        {TextKey::S_Key_Dead_State, Tx(TextKey::S_Key_Dead_No)},
        {TextKey::K_Info_totalMemory, FormatSize(static_cast<uint32_t>(key.totalStorage))},
        {TextKey::K_Info_freeMemory, FormatSize(static_cast<uint32_t>(key.freeStorage))},
        {TextKey::K_Info_hardwareVer, FormatVersion(key.hardwareVersion)},
        {TextKey::K_Info_firmVer, FormatVersion(key.firmwareVersion)},
    };
    for (const auto &[caption, value] : rows) {
        const auto found = lv->findItems(Tx(caption), Qt::MatchExactly, 0);
        ASSERT_EQ(found.size(), 1) << TextKeyName(caption);
        EXPECT_EQ(found[0]->text(1), value) << TextKeyName(caption);
    }
    EXPECT_TRUE(lv->topLevelItem(9)->text(1).endsWith(QLatin1String("KB")) ||
                lv->topLevelItem(9)->text(1).endsWith(QLatin1String("MB")));

    // Selecting the second key shows its information.
    Tree()->setCurrentItem(root->child(1));
    EXPECT_EQ(window_->CurrentKey(), 1);
    EXPECT_EQ(lv->findItems(Tx(TextKey::K_Info_Sn), Qt::MatchExactly, 0).value(0)->text(1),
              QStringLiteral("SIMA000000000002"));
}

TEST_F(ManagerTest, KeysPluggedInAndPulledOutWhileRunningRebuildTheTree)
{
    Sim({"create", "--serial", "SIMB000000000001", "--label", "First"});
    Sim({"create", "--serial", "SIMB000000000002", "--label", "Second"});
    Sim({"insert", "SIMB000000000001"});
    Start();
    ASSERT_EQ(window_->KeyCount(), 1);

    Sim({"insert", "SIMB000000000002"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->KeyCount() == 2; }, 8000));
    EXPECT_EQ(Tree()->topLevelItem(0)->childCount(), 2);

    // Pulled out while its login page is shown: the next search lists only the other key.
    SelectKeyPage(1, 2);
    EXPECT_EQ(Pages()->currentIndex(), PageLogin);
    Sim({"remove", "SIMB000000000002"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->KeyCount() == 1; }, 8000));
    ASSERT_EQ(Tree()->topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(KeyNode(0)->text(0), QStringLiteral("First"));

    Sim({"remove", "SIMB000000000001"});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Children(Tree()->topLevelItem(0)) == QStringList{Tx(TextKey::K_GetKeyInfo_Error)}; },
        8000));
    EXPECT_TRUE(window_->isVisible());
}

TEST_F(ManagerTest, TwoKeysPluggedInQuicklyAreBothSearchedFor)
{
    Sim({"create", "--serial", "SIME000000000001"});
    Sim({"create", "--serial", "SIME000000000002", "--pid", "0x3001"});
    Start();
    ASSERT_EQ(window_->KeyCount(), 0);
    Sim({"insert", "SIME000000000001"});
    Sim({"insert", "SIME000000000002"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->KeyCount() == 2; }, 8000));
    EXPECT_EQ(window_->ExpectedKeyCount(), 2);
}

// The window's device events go through the shared key tracker: an unlisted product counts for
// nothing, and a removal while every listed key still answers starts no search.
TEST_F(ManagerTest, UnlistedProductsAndRemovalsOfOtherDevicesStartNoSearch)
{
    Sim({"create", "--serial", "SIMH000000000001"});
    Sim({"insert", "SIMH000000000001"});
    Start();
    ASSERT_EQ(window_->KeyCount(), 1);
    auto *tracker = window_->findChild<KeyTracker *>();
    ASSERT_NE(tracker, nullptr);
    QTimer *search = Find<QTimer>("TFindUSBKey");
    tracker->DeviceArrived(0x7777);
    EXPECT_EQ(window_->ExpectedKeyCount(), 0);
    EXPECT_FALSE(search->isActive());
    tracker->DeviceRemoved(0x3001);
    EXPECT_EQ(window_->ExpectedKeyCount(), -1);
    EXPECT_FALSE(search->isActive());
    EXPECT_EQ(window_->KeyCount(), 1);
    // A listed key that went: one search, which lists no key.
    Sim({"remove", "SIMH000000000001"});
    tracker->DeviceRemoved(0x3000);
    EXPECT_TRUE(search->isActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->KeyCount() == 0 && !search->isActive(); }, 8000));
}

// A key pulled out while one of its pages is open: the page's action reports it, nothing hangs,
// and the next search shows the key gone.
struct PulledCase
{
    int page;
    const char *action;
};

class KeyPulledOut : public ManagerTest, public ::testing::WithParamInterface<PulledCase>
{
};

TEST_P(KeyPulledOut, ActionGivesOneMessageAndANewSearch)
{
    Sim({"create", "--serial", "SIMC000000000001", "--label", "Gone"});
    Sim({"insert", "SIMC000000000001"});
    // A product id outside the list: the removal itself starts no search, the failing action does.
    ManagerConfig config = Config();
    config.appInfo.PID = QStringLiteral("0x7777");
    Start(config);
    ASSERT_EQ(window_->KeyCount(), 1);
    SelectKeyPage(0, GetParam().page);
    for (const char *name : {"edtUPIN", "edtOldUPin", "edtNewUPin1", "edtNewUPin2"})
        Find<QLineEdit>(name)->setText(QStringLiteral("12345678"));
    Find<QLineEdit>("edtKeyName")->setText(QStringLiteral("New Name"));
    Sim({"remove", "SIMC000000000001"});
    Action(GetParam().action)->trigger();
    EXPECT_EQ(Messages().size(), 1);
    EXPECT_NE(window_->KeyLoginState(0), LoginUser);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Children(Tree()->topLevelItem(0)) == QStringList{Tx(TextKey::K_GetKeyInfo_Error)}; },
        8000));
    EXPECT_TRUE(window_->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Pages, KeyPulledOut,
                         ::testing::Values(PulledCase{2, "AcLogin"}, PulledCase{0, "AcSetUserPIN"},
                                           PulledCase{1, "AcSetKeyName"}));

TEST_F(ManagerTest, UninitialisedKeyIsListedAndReportedOnce)
{
    Sim({"create", "--serial", "SIMD000000000001", "--uninitialised"});
    Sim({"insert", "SIMD000000000001"});
    Start();
    EXPECT_EQ(window_->KeyCount(), 1);
    QStringList shown;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            shown += Messages();
            return !shown.isEmpty();
        },
        3000));
    EXPECT_EQ(shown, QStringList{Tx(TextKey::Init_Info)});
    // Its PIN pages refuse with the same text.
    SelectKeyPage(0, 2);
    Find<QLineEdit>("edtUPIN")->setText(QStringLiteral("12345678"));
    Action("AcLogin")->trigger();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::Init_Info)});
    SelectKeyPage(0, 0);
    for (const char *name : {"edtOldUPin", "edtNewUPin1", "edtNewUPin2"})
        Find<QLineEdit>(name)->setText(QStringLiteral("12345678"));
    Action("AcSetUserPIN")->trigger();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::Init_Info)});
}

// A search asked for while another waits for the keys to settle (a second click on the refresh
// button, a search timer tick) does not run inside it: every key is listed once.
TEST_F(ManagerTest, SearchAskedForDuringASearchListsEachKeyOnce)
{
    Sim({"create", "--serial", "SIMF000000000001", "--label", "Only"});
    Sim({"insert", "SIMF000000000001"});
    Start();
    ASSERT_EQ(window_->KeyCount(), 1);
    QAction *refresh = Action("AcFindKeyRefresh");
    bool secondRan = false;
    QTimer::singleShot(100, window_.get(), [&] {
        refresh->trigger();
        secondRan = true;
    });
    refresh->trigger();
    EXPECT_TRUE(secondRan);
    EXPECT_EQ(Children(Tree()->topLevelItem(0)), QStringList{QStringLiteral("Only")});
    EXPECT_EQ(window_->KeyCount(), 1);
    EXPECT_EQ(Pages()->currentIndex(), PageKeyInfo);
}

// One key whose record cannot be read (a damaged key file) does not hide the healthy key: the
// healthy one is listed, the error node follows it, and the uninitialised-key check, which only
// looks at records that were read, stays silent.
TEST_F(ManagerTest, DamagedKeyDoesNotHideTheHealthyKey)
{
    Sim({"create", "--serial", "SIMG000000000001", "--label", "Healthy"});
    Sim({"create", "--serial", "SIMG000000000002", "--label", "Damaged"});
    Sim({"insert", "SIMG000000000001"});
    Sim({"insert", "SIMG000000000002"});
    ASSERT_TRUE(QFile::resize(home_ + QStringLiteral("/keys/SIMG000000000002.key"), 16));
    Start();
    EXPECT_EQ(window_->KeyCount(), 1);
    EXPECT_EQ(Children(Tree()->topLevelItem(0)),
              (QStringList{QStringLiteral("Healthy"), Tx(TextKey::K_GetKeyInfo_Error)}));
    EXPECT_EQ(
        Find<QTreeWidget>("lv")->findItems(Tx(TextKey::K_Info_Sn), Qt::MatchExactly, 0).value(0)->text(1),
        QStringLiteral("SIMG000000000001"));
    // TCheckInit runs 400 ms after the search; its tick stops it before it looks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Find<QTimer>("TCheckInit")->isActive(); }, 8000));
    EXPECT_TRUE(Messages().isEmpty());
}
