// The pages and the key model over a fake gateway: module failures that are not PIN refusals,
// keys pulled out in the middle of an action, keys that do not answer a search, and containers
// that can no longer be read.
#include "CertPage.h"
#include "CertificateFields.h"
#include "FakeTokenGateway.h"
#include "Formatting.h"
#include "LoginPage.h"
#include "MainForm.h"
#include "PinChangePage.h"
#include "StartSequence.h"
#include "TestManagerServices.h"
#include "common/gateway/PinWording.h"
#include "common/ui/MessageBoxes.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>

using namespace manager;

namespace {

class FakeHost : public TPageHost
{
public:
    void ShowPage(int index) override { shown << index; }
    void ScheduleSearch(int attempts) override { searches << attempts; }
    void OpenCertificates() override
    {
        ++certificatesOpened;
        if (onOpenCertificates)
            onOpenCertificates();
    }
    void KeyRenamed(int, const QString &) override {}

    QList<int> shown;
    QList<int> searches;
    int certificatesOpened = 0;
    std::function<void()> onOpenCertificates;
};

class PageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MessageBoxes::setTestMode(true);
        gateway_.keys.push_back(FakeTokenGateway::MakeKey("FAKE000000000001", "Fake Key"));
    }
    void TearDown() override { MessageBoxes::setTestMode(false); }

    // Searches the fake keys and builds the model from the tracker's table, as the window's key
    // search does.
    KeySearchResult Discover()
    {
        const KeySearchResult found = tracker_.Search();
        keys_.Load(tracker_);
        return found;
    }
    // Searches the fake keys into the model and makes the first one current.
    void Search()
    {
        Discover();
        keys_.SetCurrent(0);
        gateway_.calls.clear();
    }
    static KeyTrackerSettings ManagerTracking()
    {
        KeyTrackerSettings settings;
        settings.tableLimit = kMaxKeys;
        return settings;
    }
    QStringList Messages() { return MessageBoxes::takeShownTexts(); }
    template <typename T> static T *Child(QWidget &page, const char *name)
    {
        T *w = page.findChild<T *>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    FakeTokenGateway gateway_;
    KeyTracker tracker_{gateway_, QString(), ManagerTracking()};
    TKeyModel keys_;
    FakeHost host_;
    ManagerConfig config_;
    TestManagerServices services_;
    TestManagerSkf skf_;
    TPageContext context_{keys_, gateway_, host_, config_, services_, skf_};
};

// What an action met and what the user must see.
struct FaultCase
{
    const char *name;
    std::function<void(FakeTokenGateway &)> arm; // run right before the action
    std::function<QString()> message;
    bool searchAgain;
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

QString Code(TextKey text, int32_t rtn)
{
    return Tx(text) + Tx(TextKey::K_ErrorCODE_Str) + QStringLiteral(" = 0x") + HexCode(rtn);
}

// Pulls the key out after the given number of further calls.
std::function<void(FakeTokenGateway &)> PullAfter(int calls)
{
    return [calls](FakeTokenGateway &g) { g.pullAfterCalls = static_cast<int>(g.calls.size()) + calls; };
}

std::function<void(FakeTokenGateway &)> Fail(const char *call, int32_t rtn)
{
    return [call, rtn](FakeTokenGateway &g) { g.failing[QLatin1String(call)] = rtn; };
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Login page

class LoginPageFault : public PageTest, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(LoginPageFault, ReportsTheFailureNotAPinRefusalAndSearchesAgain)
{
    Search();
    TLoginPage page(context_);
    Child<QLineEdit>(page, "edtUPIN")->setText(QStringLiteral("12345678"));
    GetParam().arm(gateway_);
    Child<QAction>(page, "AcLogin")->trigger();

    EXPECT_EQ(Messages(), QStringList{GetParam().message()});
    EXPECT_EQ(host_.searches, GetParam().searchAgain ? QList<int>{2} : QList<int>{});
    EXPECT_EQ(host_.certificatesOpened, 0);
    EXPECT_EQ(keys_.At(0).loginState, LoginPresent);
    // No try of the PIN was used up by a failure of the module.
    EXPECT_EQ(gateway_.keys[0].retries, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LoginPageFault,
    ::testing::Values(FaultCase{"ModuleFailsTheLogin", Fail("token_login", kCkrDeviceError),
                                [] { return Code(TextKey::K_GetKeyInfo_Error, kCkrDeviceError); }, true},
                      FaultCase{"PulledBeforeThePinState", PullAfter(0),
                                [] { return Code(TextKey::K_GetKeyInfo_Error, kCkrDeviceRemoved); }, true},
                      // PIN state read and logout done; the key goes while the PIN is checked.
                      FaultCase{"PulledDuringTheLogin", PullAfter(2),
                                [] { return Code(TextKey::K_GetKeyInfo_Error, kCkrDeviceRemoved); }, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PageTest, LoginWithTheRightPinOpensTheCertificatesAndAWrongOneCountsDown)
{
    Search();
    TLoginPage page(context_);
    auto *pin = Child<QLineEdit>(page, "edtUPIN");
    pin->setText(QStringLiteral("00000000"));
    Child<QAction>(page, "AcLogin")->trigger();
    EXPECT_EQ(Messages(), QStringList{LoginRefusalText(9)});
    EXPECT_TRUE(host_.searches.isEmpty());

    pin->setText(QStringLiteral("12345678"));
    Child<QAction>(page, "AcLogin")->trigger();
    EXPECT_TRUE(Messages().isEmpty());
    EXPECT_EQ(host_.certificatesOpened, 1);
    EXPECT_EQ(keys_.At(0).loginState, LoginUser);
    EXPECT_TRUE(pin->text().isEmpty());
}

// The SKF check of a fingerprint key gets the PIN of the login it belongs to, before the
// certificate tree can open a box in which a search replaces the key records.
TEST_F(PageTest, LoginHandsItsPinToTheSkfCheckBeforeTheCertificateTree)
{
    Search();
    keys_.SetFingerCapability(true, false);
    TLoginPage page(context_);
    QStringList verifiedBeforeTheTree;
    host_.onOpenCertificates = [&] {
        verifiedBeforeTheTree = skf_.verifiedPins;
        keys_.Clear(); // a search during a box of the tree
    };
    Child<QLineEdit>(page, "edtUPIN")->setText(QStringLiteral("12345678"));
    Child<QAction>(page, "AcLogin")->trigger();
    EXPECT_EQ(host_.certificatesOpened, 1);
    EXPECT_EQ(verifiedBeforeTheTree, QStringList{QStringLiteral("12345678")});
    EXPECT_EQ(skf_.verifiedPins, QStringList{QStringLiteral("12345678")});
}

// ---------------------------------------------------------------------------------------------
// PIN change page

class PinChangePageFault : public PageTest, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(PinChangePageFault, ReportsTheFailureWithItsCodeAndKeepsThePin)
{
    Search();
    TPinChangePage page(context_);
    Child<QLineEdit>(page, "edtOldUPin")->setText(QStringLiteral("12345678"));
    Child<QLineEdit>(page, "edtNewUPin1")->setText(QStringLiteral("87654321"));
    Child<QLineEdit>(page, "edtNewUPin2")->setText(QStringLiteral("87654321"));
    GetParam().arm(gateway_);
    Child<QAction>(page, "AcSetUserPIN")->trigger();

    EXPECT_EQ(Messages(), QStringList{GetParam().message()});
    EXPECT_EQ(host_.searches, GetParam().searchAgain ? QList<int>{2} : QList<int>{});
    EXPECT_EQ(gateway_.keys[0].pin, QStringLiteral("12345678"));
    EXPECT_EQ(gateway_.keys[0].retries, 10);
    EXPECT_NE(keys_.At(0).loginState, LoginUser);
    // The fields keep what was typed, so the user can try again.
    EXPECT_EQ(Child<QLineEdit>(page, "edtOldUPin")->text(), QStringLiteral("12345678"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PinChangePageFault,
    ::testing::Values(
        // The old PIN cannot be checked: not a wrong old PIN.
        FaultCase{"ModuleFailsTheOldPinCheck", Fail("token_login", kCkrDeviceError),
                  [] { return Code(TextKey::K_Set_No, kCkrDeviceError); }, true},
        // The change itself fails; the old PIN still logs in: the change's code.
        FaultCase{"ModuleFailsTheChange", Fail("token_change_upin", kCkrDeviceError),
                  [] { return Code(TextKey::K_Set_No, kCkrDeviceError); }, false},
        FaultCase{"PulledBeforeThePinState", PullAfter(0),
                  [] { return Code(TextKey::K_GetKeyInfo_Error, kCkrDeviceRemoved); }, true},
        // PIN state, logout, old PIN login and logout done; the key goes during the change.
        FaultCase{"PulledDuringTheChange", PullAfter(4),
                  [] { return Code(TextKey::K_Set_No, kCkrDeviceRemoved); }, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PageTest, PinChangeSucceedsAndEmptiesTheFields)
{
    Search();
    TPinChangePage page(context_);
    for (const char *name : {"edtOldUPin", "edtNewUPin1", "edtNewUPin2"})
        Child<QLineEdit>(page, name)->setText(name == std::string("edtOldUPin") ? "12345678" : "87654321");
    Child<QAction>(page, "AcSetUserPIN")->trigger();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::K_Set_Yes)});
    EXPECT_EQ(gateway_.keys[0].pin, QStringLiteral("87654321"));
    for (const char *name : {"edtOldUPin", "edtNewUPin1", "edtNewUPin2"})
        EXPECT_TRUE(Child<QLineEdit>(page, name)->text().isEmpty()) << name;
}

// ---------------------------------------------------------------------------------------------
// Key model

TEST_F(PageTest, SearchListsEveryKeyThatAnswersWithItsSlot)
{
    gateway_.keys.push_back(FakeTokenGateway::MakeKey("FAKE000000000002", "Damaged"));
    gateway_.keys.push_back(FakeTokenGateway::MakeKey("FAKE000000000003", "Third"));
    gateway_.keys[1].failing[QStringLiteral("token_get_info_ex")] = kCkrDeviceError;
    const KeySearchResult result = Discover();
    EXPECT_EQ(result.unread, 1);
    EXPECT_EQ(result.firstUnread, kCkrDeviceError);
    ASSERT_EQ(keys_.Count(), 2);
    EXPECT_STREQ(keys_.At(0).info.label, "Fake Key");
    EXPECT_EQ(keys_.At(0).slot, 0);
    EXPECT_STREQ(keys_.At(1).info.label, "Third");
    EXPECT_EQ(keys_.At(1).slot, 2);
    EXPECT_EQ(keys_.At(1).loginState, LoginPresent);

    // Calls for the third key name its own slot, not its place in the list.
    keys_.SetCurrent(1);
    TLoginPage page(context_);
    gateway_.calls.clear();
    gateway_.keys[2].retries = 0; // locked: the page stops after reading the PIN state
    Child<QAction>(page, "AcLogin")->trigger();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::K_Dead)});

    gateway_.keys[0].failing[QStringLiteral("token_get_info_ex")] = kCkrDeviceError;
    gateway_.keys[2].failing[QStringLiteral("token_get_info_ex")] = kCkrDeviceError;
    EXPECT_EQ(Discover().unread, 3);
    EXPECT_EQ(keys_.Count(), 0);
}

// ---------------------------------------------------------------------------------------------
// Certificate page

TEST_F(PageTest, ContainersThatCannotBeReadClearTheTreeWithAMessage)
{
    gateway_.keys[0].certs = {{"First Box", KeySpecSignature, "CN=First Box"},
                              {"Second Box", KeySpecSignature, "CN=Second Box"}};
    Search();
    keys_.At(0).loginState = LoginUser;
    TCertPage page(context_);
    auto *tree = Child<QTreeWidget>(page, "tvCert");
    page.BuildCertTree(0);
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(keys_.At(0).certificates.size(), 2u);
    EXPECT_TRUE(Messages().isEmpty());

    // The show action addresses the certificate its node stands for.
    tree->setCurrentItem(tree->topLevelItem(1)->child(0)->child(0));
    EXPECT_TRUE(Child<QAction>(page, "AcListCert")->isEnabled());
    gateway_.failing[QStringLiteral("container_get_cert")] = kCkrDeviceError;
    Child<QAction>(page, "AcListCert")->trigger();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::K_GetKeyCert_Error)});

    gateway_.failing[QStringLiteral("LoadContainers")] = kCkrDeviceRemoved;
    Child<QAction>(page, "Acrefresh")->trigger();
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::K_GetKeyCert_Error)});
    EXPECT_TRUE(keys_.At(0).certificates.empty());
    EXPECT_EQ(keys_.At(0).info.containerCount, 0);
    EXPECT_FALSE(Child<QAction>(page, "AcListCert")->isEnabled());
}

// ---------------------------------------------------------------------------------------------
// The window over the fake gateway

TEST_F(PageTest, WindowListsTheKeysThatAnswerAndAnErrorNodeForTheOthers)
{
    gateway_.keys.push_back(FakeTokenGateway::MakeKey("FAKE000000000002", "Damaged"));
    gateway_.keys.push_back(FakeTokenGateway::MakeKey("FAKE000000000003", "Third"));
    gateway_.keys[1].failing[QStringLiteral("token_get_info_ex")] = kCkrDeviceError;
    gateway_.keys[1].info.initialised = 0;
    ManagerConfig config;
    config.appInfo.PID = QStringLiteral("0x7777");
    TMainForm window(config, gateway_, services_);
    QSignalSpy started(&window, &TMainForm::StartupFinished);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.count() > 0; }, 20000));

    auto *tree = window.findChild<QTreeWidget *>(QStringLiteral("tv"));
    QTreeWidgetItem *root = tree->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 3);
    EXPECT_EQ(root->child(0)->text(0), QStringLiteral("Fake Key"));
    EXPECT_EQ(root->child(1)->text(0), QStringLiteral("Third"));
    EXPECT_EQ(root->child(2)->text(0), Tx(TextKey::K_GetKeyInfo_Error));
    EXPECT_EQ(window.KeyCount(), 2);

    // The third key's page nodes lead to the third key.
    tree->setCurrentItem(root->child(1)->child(1));
    EXPECT_EQ(window.CurrentKey(), 1);
    EXPECT_EQ(window.findChild<QLineEdit *>(QStringLiteral("edtKeyName"))->text(), QStringLiteral("Third"));
    // The error node stands for no key.
    tree->setCurrentItem(root->child(2));
    EXPECT_EQ(window.findChild<QStackedWidget *>(QStringLiteral("RPC"))->currentIndex(), PageKeyInfo);
    EXPECT_FALSE(window.Keys().Valid(window.CurrentKey()));

    // The uninitialised-key check looks at read records only. It has run once its timer, and any
    // search that would start it again, are idle.
    auto *checkInit = window.findChild<QTimer *>(QStringLiteral("TCheckInit"));
    auto *search = window.findChild<QTimer *>(QStringLiteral("TFindUSBKey"));
    ASSERT_NE(checkInit, nullptr);
    ASSERT_NE(search, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !checkInit->isActive() && !search->isActive(); }, 20000));
    EXPECT_TRUE(Messages().isEmpty());
    window.close();
}

// The certificate dialog speaks the language the manager starts with: the catalogue's language
// (here the first entry, as the user chose none), or the built-in Chinese without a catalogue.
TEST(StartLanguage, CertificateDialogFollowsTheProgramsLanguage)
{
    for (const auto &[catalogueId, expected] : {std::pair{"1033", certview::TextLanguage::English},
                                                {"2052", certview::TextLanguage::Chinese},
                                                {"", certview::TextLanguage::Chinese}}) {
        QTemporaryDir app;
        ASSERT_TRUE(app.isValid());
        if (*catalogueId) {
            ASSERT_TRUE(QDir(app.path()).mkpath(QStringLiteral("Languages")));
            QFile catalogue(app.filePath(QStringLiteral("Languages/LanguageInfo.ini")));
            ASSERT_TRUE(catalogue.open(QIODevice::WriteOnly));
            catalogue.write(QByteArray("[Lang]\nLanguageID=") + catalogueId +
                            "\nLnaguageName=Test\nLanguageFile=missing.lng\n");
        }
        certview::setTextLanguage(expected == certview::TextLanguage::English
                                      ? certview::TextLanguage::Chinese
                                      : certview::TextLanguage::English);
        ReadStartConfiguration(app.path() + QLatin1Char('/'));
        EXPECT_EQ(certview::textLanguage(), expected) << catalogueId;
    }
    certview::setTextLanguage(certview::TextLanguage::English);
}
