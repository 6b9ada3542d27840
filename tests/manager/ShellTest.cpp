// The window shell: layout, start without a key, the system page, a failing token library and
// the commands from the monitor.
#include "ManagerFixture.h"

#include "Commands.h"
#include "InterfaceTexts.h"
#include "UserCertStore.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <future>

using namespace manager;

namespace {
// The command channel answers on this thread's event loop, so the sender runs on another.
TCommandResult Send(const QString &text)
{
    auto result =
        std::async(std::launch::async, [text] { return SendCommand(text, QStringLiteral("TTK8800_Mgr")); });
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 10000));
    return result.get();
}
} // namespace

TEST_F(ManagerTest, StartWithoutKeyShowsOneErrorChildAndAnEmptyList)
{
    Start();
    EXPECT_TRUE(window_->LibraryReady());
    QTreeWidgetItem *root = Tree()->topLevelItem(0);
    ASSERT_EQ(Tree()->topLevelItemCount(), 2);
    EXPECT_EQ(root->text(0), Tx(TextKey::Main_Form_Treeview));
    EXPECT_EQ(Tree()->topLevelItem(1)->text(0), Tx(TextKey::Main_Form_PopupMenu_CheceSystem));
    EXPECT_EQ(Children(root), QStringList{Tx(TextKey::K_GetKeyInfo_Error)});
    EXPECT_EQ(Find<QTreeWidget>("lv")->topLevelItemCount(), 0);
    EXPECT_EQ(Pages()->currentIndex(), PageKeyInfo);
    EXPECT_TRUE(Messages().isEmpty());
}

TEST_F(ManagerTest, LayoutTimersAndCaptionFollowTheWindowDesign)
{
    Start();
    // The designed size at the default font; wider only where a page's content needs it (buttons
    // are never narrower than their texts).
    EXPECT_EQ(window_->centralWidget()->height(), 432);
    EXPECT_GE(window_->centralWidget()->width(), 674);
    EXPECT_EQ(Tree()->width(), 220);
    EXPECT_EQ(Find<QLabel>("Image1")->height(), 85);
    EXPECT_GE(Pages()->count(), 15);
    for (auto [index, name] : {std::pair{0, "TabSheet1"},
                               {1, "TabSheet2"},
                               {2, "TabSheet3"},
                               {3, "TabSheet4"},
                               {4, "TabSheet5"},
                               {5, "TabSheet6"},
                               {11, "TabSheet15"},
                               {12, "TabSheet17"},
                               {14, "TabSheet20"}})
        EXPECT_EQ(Pages()->widget(index)->objectName(), QLatin1String(name)) << index;
    for (auto [name, ms] : {std::pair{"TCloseProject", 500},
                            {"TSetFocusUPIN", 100},
                            {"TCheckInit", 400},
                            {"TFindUSBKey", 1000}})
        EXPECT_EQ(Find<QTimer>(name)->interval(), ms) << name;
    // Built-in texts: "PKI管理工具" without its trailing blanks, one blank, then "V" and the version.
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("PKI管理工具 V%1").arg(TOKEN_VERSION_STRING));
    for (const char *name : {"edtUPIN", "edtOldUPin", "edtNewUPin1", "edtNewUPin2"})
        EXPECT_EQ(Find<QLineEdit>(name)->maxLength(), 16) << name;
}

TEST_F(ManagerTest, SystemRootShowsTheSystemCheckRows)
{
    // A provider name that no module file of the machine's own folders (/etc/pkcs11/modules,
    // /usr/share/p11-kit/modules) carries, even where this product is installed: the row then
    // depends only on the private test home.
    manager::ManagerConfig config = Config();
    config.appInfo.CSPName =
        QStringLiteral("tokendesk-test-provider-%1").arg(QCoreApplication::applicationPid());
    Start(config);
    Tree()->setCurrentItem(Tree()->topLevelItem(1));
    EXPECT_EQ(Pages()->currentIndex(), PageSystem);
    EXPECT_EQ(window_->CurrentKey(), 1);
    auto *list = Find<QTreeWidget>("LVSystemInfo");
    ASSERT_EQ(list->topLevelItemCount(), 5);
    const TextKey captions[] = {TextKey::S_System_Ver, TextKey::S_IE_Ver, TextKey::S_CSP_State,
                                TextKey::S_CSP_Ver, TextKey::S_PKCS11_Ver};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list->topLevelItem(i)->text(0), Tx(captions[i]));
    EXPECT_FALSE(list->topLevelItem(0)->text(1).isEmpty());
    // No p11-kit module of that name is registered in the private test home.
    EXPECT_EQ(list->topLevelItem(2)->text(1), Tx(TextKey::S_CSP_NullInstall));

    // Registration puts the provider's module into the user's NSS database: that counts too.
    ASSERT_EQ(certstore::UserCertStore().ensureModule(config.appInfo.CSPName.toStdString(),
                                                      "/opt/provider/libprovider-pkcs11.so"),
              0);
    Tree()->setCurrentItem(Tree()->topLevelItem(0));
    Tree()->setCurrentItem(Tree()->topLevelItem(1));
    EXPECT_EQ(list->topLevelItem(2)->text(1), Tx(TextKey::S_CSP_Install));
}

TEST_F(ManagerTest, FailingTokenLibraryShowsTheMessageAndClosesTheWindow)
{
    ManagerConfig config = Config();
    config.appInfo.PKCS11Lib = appFolder_ + QStringLiteral("no-such-module.so");
    Start(config);
    EXPECT_FALSE(window_->LibraryReady());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window_->isVisible(); }, 5000));
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::K_pkcs11Init_Error)});
    EXPECT_EQ(Tree()->topLevelItem(0)->childCount(), 0); // no key search ran
}

TEST_F(ManagerTest, CloseCommandClosesTheWindowAndOtherTextsAreIgnored)
{
    Start();
    EXPECT_EQ(Send(QStringLiteral("close")), TCommandResult::Handled);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(Send(QStringLiteral("CLOSE")), TCommandResult::Handled);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window_->isVisible(); }, 5000));
}
