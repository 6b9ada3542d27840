// The PIN dialogs as widgets: the change dialog's enable rule, length labels, keys and refusals,
// and the default-PIN prompt's texts and width.
#include "common/gateway/SecurePin.h"
#include "common/texts/InterfaceTexts.h"
#include "common/ui/MessageBoxes.h"
#include "monitor/dialogs/DefaultPinPromptForm.h"
#include "monitor/dialogs/PinChangeForm.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>

using monitor::TDefaultPinPromptForm;
using monitor::TPinChangeForm;

namespace {

// Shows the PIN dialogs as real widgets, finds their controls by object name, drives them with
// text, keys and clicks, and reads back focus, labels, results and message boxes. The change tests
// call ShowChange first, because it sets the length limits before the dialog appears and makes it
// the active window. The prompt tests leave the shared form unshown and build a prompt of their
// own. MessageBoxes runs in test mode throughout: boxes are collected, and a take call hands them
// over and empties the collection. Renaming a control in a dialog breaks the lookups here.
class PinDialogTest : public ::testing::Test
{
protected:
    // SetText in LongQuestionWidensThePrompt changes texts outside the fixture, so they are reset
    // before each test. Otherwise the replaced question could turn up in a later test's
    // comparison.
    void SetUp() override
    {
        ResetTexts();
        MessageBoxes::setTestMode(true);
    }
    void TearDown() override { MessageBoxes::setTestMode(false); }

    // A change-mode dialog with the key's limits, shown and active.
    void ShowChange(int minLength = 6, int maxLength = 16)
    {
        form.SetMinPinLength(minLength);
        form.SetMaxPinLength(maxLength);
        form.show();
        form.activateWindow();
        // A failing ASSERT returns from the function it stands in, so this helper has to stay
        // void. The focus tests also rely on the window really being on screen before they send
        // keys.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 20000));
    }
    template <typename T> T *Find(const char *name) { return Find<T>(form, name); }
    template <typename T> static T *Find(QWidget &dialog, const char *name)
    {
        T *w = dialog.findChild<T *>(QLatin1String(name));
        // ASSERT cannot be used in a function that returns a value, so a missing control is
        // reported with its name and the null pointer is still returned.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Whether the dialog shows a control of that name: each dialog has only its own controls.
    static bool Shows(QWidget &dialog, const char *name)
    {
        // Unlike Find, an absent control is no failure here: it counts as not shown. isVisible
        // also needs the parents to be visible, so call this after the dialog is shown.
        const QWidget *w = dialog.findChild<QWidget *>(QLatin1String(name));
        return w && w->isVisible();
    }
    QLineEdit *Old() { return Find<QLineEdit>("edtUPin"); }
    QLineEdit *New1() { return Find<QLineEdit>("edtNewUPin1"); }
    QLineEdit *New2() { return Find<QLineEdit>("edtNewUPin2"); }
    QPushButton *Ok() { return Find<QPushButton>("btnOK"); }
    // Replaces the whole text of each edit without moving the focus. A test that needs the focus
    // in a certain edit sets it itself.
    void Fill(const QString &oldPin, const QString &new1, const QString &new2)
    {
        Old()->setText(oldPin);
        New1()->setText(new1);
        New2()->setText(new2);
    }

    // gtest builds a new fixture for each test, so no text, limit or result carries over. The form
    // is constructed before SetUp runs.
    TPinChangeForm form;
};

// The rows bracket the threshold: each edit in turn holds 3 characters while the others hold 4.
// The limits are 6 to 16 here, yet 4/4/4 enables the button, so the key's minimum plays no part in
// enabling; it is checked on confirming.
TEST_F(PinDialogTest, OkIsEnabledOnlyWhenEveryEditHoldsFourCharacters)
{
    ShowChange();
    struct Case
    {
        int oldChars, new1Chars, new2Chars;
        bool enabled;
    } cases[] = {
        {0, 0, 0, false}, {3, 4, 4, false}, {4, 3, 4, false}, {4, 4, 3, false},
        {4, 4, 4, true},  {16, 6, 6, true}, {4, 4, 0, false},
    };
    for (const Case &c : cases) {
        Fill(QString(c.oldChars, u'1'), QString(c.new1Chars, u'2'), QString(c.new2Chars, u'2'));
        EXPECT_EQ(Ok()->isEnabled(), c.enabled) << c.oldChars << "/" << c.new1Chars << "/" << c.new2Chars;
    }
    // An edit takes at most 16 characters.
    Old()->setText(QString(20, u'9'));
    EXPECT_EQ(Old()->text().size(), 16);
}

// Label4, Label5 and Label6 belong to the old, first new and second new edit. An empty edit with
// the focus shows "0" while one without it shows nothing, so the two states can be told apart.
TEST_F(PinDialogTest, LengthLabelShowsTheCountWhileItsEditHasTheFocus)
{
    ShowChange();
    // The old PIN edit takes the keys first.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == Old(); }, 20000))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
    // The EXPECT above does not stop the test, so the focus is set again to give the key clicks a
    // certain target.
    Old()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Old()->hasFocus(); }, 20000));
    QTest::keyClicks(Old(), QStringLiteral("abc"));
    EXPECT_EQ(Find<QLabel>("Label4")->text(), QStringLiteral("3"));
    EXPECT_TRUE(Find<QLabel>("Label5")->text().isEmpty());

    // Enter moves on like Tab; leaving an edit empties its label.
    QTest::keyClick(Old(), Qt::Key_Return);
    // The labels follow the focus, so they are read only after it has arrived in the next edit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return New1()->hasFocus(); }, 20000));
    EXPECT_TRUE(Find<QLabel>("Label4")->text().isEmpty());
    EXPECT_EQ(Find<QLabel>("Label5")->text(), QStringLiteral("0"));
    QTest::keyClicks(New1(), QStringLiteral("12345"));
    EXPECT_EQ(Find<QLabel>("Label5")->text(), QStringLiteral("5"));
    // Down moves on in the same way as Enter does.
    QTest::keyClick(New1(), Qt::Key_Down);
    ASSERT_TRUE(QTest::qWaitFor([&] { return New2()->hasFocus(); }, 20000));
    EXPECT_EQ(Find<QLabel>("Label6")->text(), QStringLiteral("0"));
}

TEST_F(PinDialogTest, EnterInTheLastEditConfirmsOnlyWithFourCharactersInTheFirstTwo)
{
    ShowChange(6, 16);
    // Old PIN of 3 characters: Enter does nothing at all.
    Fill(QStringLiteral("123"), QStringLiteral("87654321"), QStringLiteral("87654321"));
    New2()->setFocus();
    QTest::keyClick(New2(), Qt::Key_Return);
    EXPECT_TRUE(form.isVisible());
    // The refusal is silent: no box explains it, unlike a click on OK with PINs that break a
    // length or equality rule.
    EXPECT_TRUE(MessageBoxes::takeShownTexts().isEmpty());

    // An old PIN of 4 characters is never held to the key's minimum.
    Old()->setText(QStringLiteral("1234"));
    // Key_Enter is the keypad's key and Key_Return the main one, so the two calls cover both. The
    // new PIN of 8 characters fits 6 to 16, and the old one of 4 is accepted below that minimum.
    QTest::keyClick(New2(), Qt::Key_Enter);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(MessageBoxes::takeShownTexts().isEmpty());
}

TEST_F(PinDialogTest, EnterOnAButtonMovesOnInsteadOfPressingIt)
{
    // With a minimum of 4 the PINs filled in next are valid, so a pressed OK would close the
    // dialog. That it stays visible below proves that Enter did not press it.
    ShowChange(4, 16);
    Fill(QStringLiteral("1234"), QStringLiteral("5678"), QStringLiteral("5678"));
    Ok()->setFocus();
    QTest::keyClick(Ok(), Qt::Key_Return);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return Find<QPushButton>("btnNO")->hasFocus(); }, 20000));
    // Escape cancels.
    QTest::keyClick(Find<QPushButton>("btnNO"), Qt::Key_Escape);
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

// Every PIN here has at least four characters, since a click on a disabled OK would do nothing.
// The first pair differs only in its last digit and has a valid length, so only the comparison can
// refuse it.
TEST_F(PinDialogTest, RefusalsKeepTheDialogOpen)
{
    ShowChange(6, 16);
    struct Case
    {
        const char *newPin1, *newPin2;
        QString text;
        QMessageBox::Icon icon;
    } cases[] = {
        {"87654321", "87654320", BuiltInText(TextKey::S_PIN_equal), QMessageBox::Question},
        // Four characters against a minimum of 6: the message names 6 and the key's maximum.
        {"8765", "8765", BuiltInText(TextKey::UPIN_E2) + QStringLiteral("(6--16)"), QMessageBox::Information},
    };
    for (const Case &c : cases) {
        Fill(QStringLiteral("12345678"), QLatin1String(c.newPin1), QLatin1String(c.newPin2));
        Ok()->click();
        // Taking the boxes empties the collection, so each round must find exactly one, its own.
        const QList<MessageBoxes::ShownBox> boxes = MessageBoxes::takeShownBoxes();
        ASSERT_EQ(boxes.size(), 1) << c.newPin1;
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].icon, c.icon);
        EXPECT_EQ(boxes[0].title, BuiltInText(TextKey::P_MSGTitle));
        EXPECT_TRUE(form.isVisible()) << c.newPin1;
    }
    // Above the key's maximum.
    form.SetMaxPinLength(7);
    Fill(QStringLiteral("12345678"), QStringLiteral("87654321"), QStringLiteral("87654321"));
    Ok()->click();
    EXPECT_EQ(MessageBoxes::takeShownTexts(), QStringList{BuiltInText(TextKey::UPIN_E2) + "(6--7)"});
}

TEST_F(PinDialogTest, NewPinWithCharactersAKeyCannotTakeIsRefused)
{
    ShowChange(6, 16);
    // The samples have 6, 8 and 9 characters, all within 6 to 16, so the refusal comes from the
    // characters alone, even though the message starts with the text K_Len_Error.
    for (const QString &pin :
         {QStringLiteral("密码密码密码"), QStringLiteral("pässwört"), QStringLiteral("pass word")}) {
        Fill(QStringLiteral("12345678"), pin, pin);
        Ok()->click();
        const QStringList texts = MessageBoxes::takeShownTexts();
        ASSERT_EQ(texts.size(), 1) << pin.toStdString();
        EXPECT_TRUE(texts[0].startsWith(BuiltInText(TextKey::K_Len_Error))) << texts[0].toStdString();
        EXPECT_TRUE(texts[0].contains(QLatin1String("0-9 A-Z a-z")));
        EXPECT_TRUE(form.isVisible());
    }
    // Every printable ASCII character but the blank is taken.
    Fill(QStringLiteral("12345678"), QStringLiteral("a!~Z9{|}"), QStringLiteral("a!~Z9{|}"));
    // '!' and '~' are the first and last printable ASCII characters after the blank, so the sample
    // touches both ends of the permitted range.
    Ok()->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST_F(PinDialogTest, TakenPinsLeaveTheEditsEmpty)
{
    ShowChange(6, 16);
    Fill(QStringLiteral("12345678"), QStringLiteral("87654321"), QStringLiteral("87654321"));
    SecurePin oldPin, newPin;
    // Both PINs are handed over through the arguments and the edits are emptied in the same call,
    // so a second call would find nothing to take. One new PIN is enough, as confirming requires
    // the two entries to be equal.
    form.TakePins(oldPin, newPin);
    EXPECT_STREQ(oldPin.Data(), "12345678");
    EXPECT_STREQ(newPin.Data(), "87654321");
    EXPECT_TRUE(Old()->text().isEmpty());
    EXPECT_TRUE(New1()->text().isEmpty());
    EXPECT_TRUE(New2()->text().isEmpty());
}

TEST_F(PinDialogTest, ChangeModeLayoutTextsAndNames)
{
    ShowChange();
    // The default-PIN prompt carries this same object name, so the name alone does not tell the
    // two dialogs apart; their panels do.
    EXPECT_EQ(form.objectName(), QStringLiteral("TUPinSetForm"));
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(form.size(), QSize(380, 230));
    EXPECT_EQ(form.windowTitle(), BuiltInText(TextKey::Main_Form_btn_SetUPIN));
    EXPECT_EQ(Find<QLabel>("Label1")->text(), BuiltInText(TextKey::UPINSet_Form_OldPIN));
    EXPECT_EQ(Find<QLabel>("Label2")->text(), BuiltInText(TextKey::UPINSet_Form_NewPIN1));
    EXPECT_EQ(Find<QLabel>("Label3")->text(), BuiltInText(TextKey::UPINSet_Form_NewPIN2));
    EXPECT_EQ(Ok()->text(), BuiltInText(TextKey::C_Btn_Confirm));
    EXPECT_EQ(Find<QPushButton>("btnNO")->text(), BuiltInText(TextKey::C_Btn_Cancel));
    EXPECT_TRUE(Find<QGroupBox>("RzGroupBox1")->isVisible());
    EXPECT_FALSE(Shows(form, "Panel2"));
    for (QLineEdit *edit : {Old(), New1(), New2()}) {
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        // The mask character is a style hint and may differ per widget, so the edit itself is
        // passed to the query.
        EXPECT_EQ(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit), '*');
    }
    // Any control added with an object name needs an accessible name too. Unnamed children and
    // those with the prefix "qt_", which Qt uses for its internal widgets, are skipped.
    for (QWidget *w : form.findChildren<QWidget *>()) {
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"))) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
        }
    }
}

TEST_F(PinDialogTest, PromptModeAsksWithTheQuestionIconAndBox)
{
    TDefaultPinPromptForm prompt;
    prompt.SetDefaultPinChecked(true);
    prompt.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt, 20000));
    EXPECT_EQ(prompt.objectName(), QStringLiteral("TUPinSetForm"));
    EXPECT_EQ(prompt.windowTitle(), BuiltInText(TextKey::P_MSGTitle));
    EXPECT_FALSE(Shows(prompt, "RzGroupBox1"));
    EXPECT_TRUE(Find<QWidget>(prompt, "Panel2")->isVisible());
    EXPECT_EQ(Find<QLabel>(prompt, "lblQuestion")->text(), BuiltInText(TextKey::K_DefaultUPINInfo));
    EXPECT_EQ(Find<QCheckBox>(prompt, "cbDefaultPIN")->text(), BuiltInText(TextKey::P_DefaultPIN_Info));
    EXPECT_TRUE(Find<QCheckBox>(prompt, "cbDefaultPIN")->isChecked());
    EXPECT_EQ(Find<QPushButton>(prompt, "btn1")->text(), BuiltInText(TextKey::Btn_Yes));
    EXPECT_EQ(Find<QPushButton>(prompt, "btn2")->text(), BuiltInText(TextKey::Btn_No));
    EXPECT_FALSE(Find<QLabel>(prompt, "Image1")->pixmap().isNull());
    EXPECT_EQ(prompt.height(), 180);

    // The box was ticked before the prompt was shown, so one click unticks it, and
    // DefaultPinChecked has to report the user's state, not the initial one.
    Find<QCheckBox>(prompt, "cbDefaultPIN")->click();
    EXPECT_FALSE(prompt.DefaultPinChecked());
    Find<QPushButton>(prompt, "btn1")->click();
    EXPECT_EQ(prompt.result(), QDialog::Accepted);
}

TEST_F(PinDialogTest, LongQuestionWidensThePrompt)
{
    struct Case
    {
        QString question;
        bool widened;
    } cases[] = {
        {QStringLiteral("Change?"), false},
        {QStringLiteral("The USB key still uses its default PIN, which everybody who has read the "
                        "manual knows. Do you want to change it now?"),
         true},
    };
    for (const Case &c : cases) {
        // The text is replaced before the prompt is built, so each round needs a new prompt.
        SetText(TextKey::K_DefaultUPINInfo, c.question);
        TDefaultPinPromptForm prompt;
        prompt.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt, 20000));
        const int labelWidth = prompt.findChild<QLabel *>(QStringLiteral("lblQuestion"))->sizeHint().width();
        if (c.widened) {
            EXPECT_GT(labelWidth, 280);
            // The prompt is as wide as the label's hint plus 100, but at least 380. The two meet
            // at a hint of 280: a hint of 500 would give 600, while a short question stays at 380.
            EXPECT_EQ(prompt.width(), labelWidth + 100);
        } else {
            EXPECT_EQ(prompt.width(), 380);
        }
        prompt.reject();
    }
}

} // namespace
