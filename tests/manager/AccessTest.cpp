// The window as people without a mouse, with a screen reader or with a larger font meet it: what
// assistive technology reads on every page, the keyboard's way through login, PIN change, rename
// and the certificates, and every button's text fitting its button at a larger font.
#include "AccessibleNames.h"
#include "FakeTokenGateway.h"
#include "MainForm.h"
#include "TestManagerServices.h"
#include "common/config/LanguageInfoAPI.h"
#include "common/texts/ProgramTexts.h"
#include "common/ui/MessageBoxes.h"
#include "common/ui/SecretField.h"
#include "finger/FingerHand.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace manager;

namespace {

class AccessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetTexts();
        MessageBoxes::setTestMode(true);
        gateway_.keys.push_back(FakeTokenGateway::MakeKey("FAKE000000000001", "Fake Key"));
    }
    void TearDown() override
    {
        window_.reset();
        MessageBoxes::setTestMode(false);
        ResetTexts();
    }
    void Open()
    {
        window_ = std::make_unique<TMainForm>(config_, gateway_, services_, ManagerIntervals{});
        QSignalSpy started(window_.get(), &TMainForm::StartupFinished);
        window_->show();
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return started.count() > 0; }, 20000));
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
    template <typename T> T *Find(const char *name)
    {
        T *w = window_->findChild<T *>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QTreeWidget *Tree() { return Find<QTreeWidget>("tv"); }
    QTreeWidgetItem *KeyNode() { return Tree()->topLevelItem(0)->child(0); }
    int PageIndex() { return Find<QStackedWidget>("RPC")->currentIndex(); }
    // The nodes of the first key and the system root, each with its page.
    QList<QTreeWidgetItem *> PageNodes()
    {
        QList<QTreeWidgetItem *> nodes{KeyNode()};
        for (int i = 0; i < KeyNode()->childCount(); ++i)
            nodes << KeyNode()->child(i);
        nodes << Tree()->topLevelItem(1);
        return nodes;
    }
    // Waits until the login page's delayed focus step has run.
    void SettleFocusTimer()
    {
        auto *timer = window_->findChild<QTimer *>(QStringLiteral("TSetFocusUPIN"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !timer->isActive(); }, 2000));
        QApplication::processEvents();
    }

    FakeTokenGateway gateway_;
    TestManagerServices services_;
    ManagerConfig config_;
    std::unique_ptr<TMainForm> window_;
};

TEST_F(AccessTest, EveryPageIsReadByWhatIsShown)
{
    Open();
    for (QTreeWidgetItem *node : PageNodes()) {
        Tree()->setCurrentItem(node);
        EXPECT_EQ(a11ytest::NamingFaults(window_.get()).join(QStringLiteral("; ")).toStdString(), "")
            << node->text(0).toStdString();
    }
    // Lists and trees take their headings; buttons their texts without the mnemonic mark.
    auto name = [](QWidget *w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); };
    EXPECT_EQ(name(Tree()), Tx(TextKey::Main_Form_Treeview));
    EXPECT_EQ(name(Find<QTreeWidget>("tvCert")), Tx(TextKey::Main_Form_Groupbox));
    EXPECT_EQ(name(Find<QTreeWidget>("LVSystemInfo")), Tx(TextKey::Main_Form_PopupMenu_CheceSystem));
    EXPECT_EQ(name(Find<QPushButton>("btnAcLogin")), Tx(TextKey::Login_Form_btn_OK));
    EXPECT_EQ(name(Find<QLineEdit>("edtUPIN")), Tx(TextKey::Lonin_Form_lable_Key) + QLatin1Char(':'));
    EXPECT_EQ(name(Find<QLineEdit>("edtKeyName")), Tx(TextKey::KeyName_Form_Lable) + QLatin1Char(':'));
    // The banner is decoration: left out.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(Find<QLabel>("Image1"))->state().invisible);

    // After a login the certificate page reads the same way.
    Tree()->setCurrentItem(KeyNode()->child(2));
    Find<QLineEdit>("edtUPIN")->setText(QStringLiteral("12345678"));
    Find<QAction>("AcLogin")->trigger();
    ASSERT_EQ(PageIndex(), PageCerts);
    EXPECT_EQ(a11ytest::NamingFaults(window_.get()).join(QStringLiteral("; ")).toStdString(), "");
}

// A screen reader hears which page it enters: the page host is named as the node that shows the
// page. Lists and trees say their current row when they take the focus from the keyboard (a list
// without one starts at its first row), also the key tree when the focus comes back to it.
TEST_F(AccessTest, PagesAreNamedAndListsSayTheirCurrentRow)
{
    Open();
    auto *host = Find<QStackedWidget>("RPC");
    for (QTreeWidgetItem *node : PageNodes()) {
        Tree()->setCurrentItem(node);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(host)->text(QAccessible::Name), node->text(0));
    }
    QStringList heard;
    a11y::SetEventSinkForTest([&](QAccessibleEvent *event) {
        if (event->type() == QAccessible::Focus && event->accessibleInterface())
            heard << event->accessibleInterface()->text(QAccessible::Name);
    });
    Tree()->setCurrentItem(KeyNode());
    auto *list = Find<QTreeWidget>("lv");
    ASSERT_GT(list->topLevelItemCount(), 1);
    list->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !heard.isEmpty(); }, 2000));
    EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
    EXPECT_EQ(heard, QStringList{list->topLevelItem(0)->text(0)});
    heard.clear();
    Tree()->setFocus(Qt::BacktabFocusReason);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !heard.isEmpty(); }, 2000));
    EXPECT_EQ(heard, QStringList{KeyNode()->text(0)});
    a11y::SetEventSinkForTest({});
}

// Page actions carry a mnemonic in the displayed text, in both languages; the name read aloud is
// the action's own text.
TEST_F(AccessTest, PageActionsHaveMnemonicsThatAreNotReadAloud)
{
    struct Case
    {
        const char *button;
        TextKey text;
        const char *english; // as the English language file shows it
        const char *chinese; // after the built-in text
    };
    const Case cases[] = {{"btnAcLogin", TextKey::Login_Form_btn_OK, "&Log in", "(&L)"},
                          {"btnAcCancel", TextKey::C_Btn_Cancel, "&Cancel", "(&C)"},
                          {"btnAcSetKeyName", TextKey::C_btn_Set, "&Apply", "(&A)"},
                          {"btnAcFindKeyRefresh", TextKey::Main_Form_btn_Refresh, "&Refresh", "(&R)"}};
    for (const bool english : {false, true}) {
        ResetTexts();
        if (english) {
            ASSERT_TRUE(LoadLanguageFile(QStringLiteral(TOKEN_SOURCE_DIR "/data/Languages/EN_1033.lng")));
        }
        Open();
        for (const Case &c : cases) {
            auto *button = Find<QPushButton>(c.button);
            EXPECT_EQ(button->text(), english ? QString::fromUtf8(c.english)
                                              : BuiltInText(c.text) + QString::fromUtf8(c.chinese))
                << c.button;
            EXPECT_EQ(button->accessibleName(), Tx(c.text)) << c.button;
        }
        window_.reset();
    }
}

// Arrowing through the tree keeps the focus there; Enter goes into the page, a login leads to the
// certificate tree; Tab runs through the fields before the buttons; Enter applies on the pages.
TEST_F(AccessTest, KeyboardOnlyWalk)
{
    Open();
    Tree()->setFocus();
    Tree()->setCurrentItem(KeyNode());
    // Down: PIN change, key name, certificates (the login page).
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(Tree(), Qt::Key_Down);
    ASSERT_EQ(Tree()->currentItem(), KeyNode()->child(2));
    ASSERT_EQ(PageIndex(), PageLogin);
    SettleFocusTimer();
    EXPECT_TRUE(Tree()->hasFocus()) << "focus went to "
                                    << QApplication::focusWidget()->objectName().toStdString();
    // The next arrow still moves in the tree.
    QTest::keyClick(Tree(), Qt::Key_Down);
    EXPECT_EQ(Tree()->currentItem(), KeyNode()->child(3));
    QTest::keyClick(Tree(), Qt::Key_Up);
    SettleFocusTimer();
    ASSERT_TRUE(Tree()->hasFocus());

    // Enter goes into the page; the PIN and Enter log in; the certificate tree takes the focus.
    QTest::keyClick(Tree(), Qt::Key_Return);
    auto *pin = Find<QLineEdit>("edtUPIN");
    ASSERT_TRUE(pin->hasFocus());
    QTest::keyClicks(pin, QStringLiteral("12345678"));
    QTest::keyClick(pin, Qt::Key_Return);
    ASSERT_EQ(PageIndex(), PageCerts);
    EXPECT_TRUE(Find<QTreeWidget>("tvCert")->hasFocus())
        << "focus on " << QApplication::focusWidget()->objectName().toStdString();

    // PIN change: Tab through the three fields, then the button.
    Tree()->setFocus();
    Tree()->setCurrentItem(KeyNode()->child(0));
    QTest::keyClick(Tree(), Qt::Key_Return);
    const char *order[] = {"edtOldUPin", "edtNewUPin1", "edtNewUPin2"};
    for (const char *name : order) {
        auto *field = Find<QLineEdit>(name);
        ASSERT_TRUE(field->hasFocus())
            << name << " expected, focus on " << QApplication::focusWidget()->objectName().toStdString();
        QTest::keyClicks(field, QStringLiteral("12345678"));
        QTest::keyClick(field, Qt::Key_Tab);
    }
    EXPECT_TRUE(Find<QPushButton>("btnAcSetUserPIN")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("btnAcSetUserPIN")->hasFocus())
        << "focus on " << QApplication::focusWidget()->objectName().toStdString();
    for (const char *name : order)
        Find<QLineEdit>(name)->clear();

    // Rename: Enter in the field applies.
    Tree()->setFocus();
    Tree()->setCurrentItem(KeyNode()->child(1));
    QTest::keyClick(Tree(), Qt::Key_Return);
    auto *keyName = Find<QLineEdit>("edtKeyName");
    ASSERT_TRUE(keyName->hasFocus()) << "focus on "
                                     << QApplication::focusWidget()->objectName().toStdString();
    keyName->selectAll();
    QTest::keyClicks(keyName, QStringLiteral("Renamed"));
    gateway_.calls.clear();
    MessageBoxes::takeShownTexts();
    QTest::keyClick(keyName, Qt::Key_Return);
    EXPECT_TRUE(gateway_.calls.filter(QStringLiteral("token_set_label")).size() == 1)
        << gateway_.calls.join(' ').toStdString();
    EXPECT_EQ(KeyNode()->text(0), QStringLiteral("Renamed"));
    EXPECT_EQ(MessageBoxes::takeShownTexts(), QStringList{Tx(TextKey::K_Set_Yes)});
}

// After the key refused the old PIN, the three PIN fields are empty and the old PIN is typed
// first: the focus is in its field, not on the button.
TEST_F(AccessTest, RefusedOldPinClearsTheFieldsAndFocusesTheOldPin)
{
    Open();
    Tree()->setFocus();
    Tree()->setCurrentItem(KeyNode()->child(0));
    QTest::keyClick(Tree(), Qt::Key_Return);
    const char *order[] = {"edtOldUPin", "edtNewUPin1", "edtNewUPin2"};
    const QString typed[] = {QStringLiteral("87654321"), QStringLiteral("Fresh-PIN-1"),
                             QStringLiteral("Fresh-PIN-1")};
    for (int i = 0; i < 3; ++i) {
        auto *field = Find<QLineEdit>(order[i]);
        ASSERT_TRUE(field->hasFocus()) << order[i];
        QTest::keyClicks(field, typed[i]);
        QTest::keyClick(field, Qt::Key_Tab);
    }
    auto *apply = Find<QPushButton>("btnAcSetUserPIN");
    ASSERT_TRUE(apply->hasFocus());
    MessageBoxes::takeShownTexts();
    QTest::keyClick(apply, Qt::Key_Space);
    const QStringList shown = MessageBoxes::takeShownTexts();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(gateway_.calls.filter(QStringLiteral("token_change_upin")).isEmpty());
    for (const char *name : order)
        EXPECT_TRUE(Find<QLineEdit>(name)->text().isEmpty()) << name;
    EXPECT_TRUE(Find<QLineEdit>("edtOldUPin")->hasFocus())
        << "focus on " << QApplication::focusWidget()->objectName().toStdString();
}

// The window takes its size from its content: the designed size at the default font, larger and
// resizable with a larger one; at 13 points every button's text fits, in English and Chinese.
TEST_F(AccessTest, LargeFontClipsNoButton)
{
    Open();
    // The designed size, wider only where a page's content needs it.
    EXPECT_EQ(window_->height(), 432);
    EXPECT_GE(window_->width(), 674);
    EXPECT_NE(window_->minimumSize(), window_->maximumSize());
    window_.reset();

    for (const char *file : {"", "ZH_2052.lng", "EN_1033.lng"}) {
        ResetTexts();
        if (*file) {
            ASSERT_TRUE(
                LoadLanguageFile(QStringLiteral(TOKEN_SOURCE_DIR "/data/Languages/") + QLatin1String(file)));
        }
        SetText(TextKey::FontSize, QStringLiteral("13"));
        Open();
        // The navigation tree reads in the larger font too, and widens with it.
        EXPECT_EQ(Tree()->font().pointSize(), 13) << file;
        EXPECT_GT(Tree()->width(), 220) << file;
        for (QTreeWidgetItem *node : PageNodes()) {
            Tree()->setCurrentItem(node);
            QApplication::processEvents();
            EXPECT_EQ(a11ytest::ClippedButtons(window_.get()).join(QStringLiteral("; ")).toStdString(), "")
                << file << " " << node->text(0).toStdString();
        }
        window_.reset();
    }
}

// At the default font the window opens at its designed width, or as wide as its content needs:
// never wider.
TEST_F(AccessTest, DefaultFontOpensAtTheDesignedWidth)
{
    Open();
    EXPECT_EQ(window_->width(), std::max(674, window_->minimumSizeHint().width()));
    EXPECT_EQ(Tree()->width(), 220);
}

// The finger buttons say the finger and whether it is enrolled, in the program's language, and
// follow a switch of the language.
TEST(FingerButtons, NamedByFingerAndState)
{
    const ProgramLanguage before = CurrentProgramLanguage();
    SetProgramLanguage(ProgramLanguage::English);
    TFingerHand hand;
    QPixmap mark(8, 8);
    mark.fill(Qt::red);
    hand.SetFingerPicture(1, mark);
    EXPECT_EQ(hand.Button(1)->accessibleName(), QStringLiteral("Left little finger, enrolled"));
    EXPECT_EQ(hand.Button(10)->accessibleName(), QStringLiteral("Right little finger, not enrolled"));
    SetProgramLanguage(ProgramLanguage::Chinese);
    hand.ApplyTexts();
    EXPECT_EQ(hand.Button(1)->accessibleName(), QStringLiteral("左手小指，已录入"));
    EXPECT_EQ(hand.Button(5)->accessibleName(), QStringLiteral("左手拇指，未录入"));
    hand.ClearFingerPictures();
    EXPECT_EQ(hand.Button(1)->accessibleName(), QStringLiteral("左手小指，未录入"));
    hand.show();
    EXPECT_EQ(a11ytest::NamingFaults(&hand).join(QStringLiteral("; ")).toStdString(), "");
    SetProgramLanguage(before);
}

} // namespace
