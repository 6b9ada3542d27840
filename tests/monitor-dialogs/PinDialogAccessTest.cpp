// The tray's two PIN dialogs as people without a mouse, with a screen reader or with a larger font
// meet them: what assistive technology reads in both languages, the keyboard's way through them
// (tab order, label buddies and mnemonics, Enter and Escape), rewording while open, and nothing
// clipped at larger fonts.
#include "AccessibleNames.h"
#include "common/config/LanguageInfoAPI.h"
#include "common/texts/InterfaceTexts.h"
#include "common/texts/ProgramTexts.h"
#include "common/ui/Accessibility.h"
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

enum class Language
{
    BuiltIn,
    English
};

class PinDialogAccessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Use(Language::BuiltIn);
        MessageBoxes::setTestMode(true);
    }
    void TearDown() override
    {
        MessageBoxes::setTestMode(false);
        Use(Language::BuiltIn);
    }
    static void Use(Language language)
    {
        ResetTexts();
        SetProgramLanguage(ProgramLanguage::Chinese);
        if (language == Language::English) {
            ASSERT_TRUE(LoadLanguageFile(QStringLiteral(TOKEN_SOURCE_DIR "/data/Languages/EN_1033.lng")));
            SetProgramLanguage(ProgramLanguage::English);
        }
    }
    static void Show(QDialog &dialog)
    {
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 20000));
    }
    template <typename T> static T *Find(QWidget &dialog, const char *name)
    {
        T *w = dialog.findChild<T *>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static QString Name(QWidget *w)
    {
        return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
    }
    static QString FocusName()
    {
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                           : QStringLiteral("none");
    }
    static bool WaitFocus(QWidget *w)
    {
        return QTest::qWaitFor([w] { return w->hasFocus(); }, 20000);
    }
    // Every shown label whose text needs more room than it got.
    static QStringList ClippedLabels(QWidget &dialog)
    {
        QStringList clipped;
        for (QLabel *label : dialog.findChildren<QLabel *>()) {
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            const QSize need = label->sizeHint();
            if (need.width() > label->width() || need.height() > label->height())
                clipped << QStringLiteral("%1 '%2': needs %3x%4, has %5x%6")
                               .arg(label->objectName(), label->text())
                               .arg(need.width())
                               .arg(need.height())
                               .arg(label->width())
                               .arg(label->height());
        }
        return clipped;
    }
};

// Every control is read as what is shown next to it or on it, in either language: the edits by
// their labels, the buttons by their texts without the mnemonic, the length labels with their
// field and count, the dialogs by their captions; the question icon is left out.
TEST_F(PinDialogAccessTest, ReadAsShownInBothLanguages)
{
    for (const Language language : {Language::BuiltIn, Language::English}) {
        Use(language);
        const bool english = language == Language::English;
        {
            TPinChangeForm form;
            Show(form);
            EXPECT_EQ(a11ytest::NamingFaults(&form).join(QStringLiteral("; ")).toStdString(), "");
            EXPECT_EQ(Name(&form), Tx(TextKey::Main_Form_btn_SetUPIN));
            EXPECT_EQ(Name(&form), english ? QStringLiteral("Change PIN") : QStringLiteral("修改口令"));
            const struct
            {
                const char *edit, *label, *lengthLabel;
                TextKey text;
            } rows[] = {{"edtUPin", "Label1", "Label4", TextKey::UPINSet_Form_OldPIN},
                        {"edtNewUPin1", "Label2", "Label5", TextKey::UPINSet_Form_NewPIN1},
                        {"edtNewUPin2", "Label3", "Label6", TextKey::UPINSet_Form_NewPIN2}};
            for (const auto &row : rows) {
                auto *edit = Find<QLineEdit>(form, row.edit);
                EXPECT_EQ(Name(edit), Tx(row.text)) << row.edit;
                EXPECT_EQ(Name(edit), a11y::SpokenText(Find<QLabel>(form, row.label)->text())) << row.edit;
                EXPECT_EQ(Name(Find<QLabel>(form, row.lengthLabel)),
                          Pt(ProgramText::PinCharacterCount).arg(Tx(row.text)).arg(0))
                    << row.lengthLabel;
            }
            EXPECT_EQ(Name(Find<QPushButton>(form, "btnOK")), english ? "OK" : "确定");
            EXPECT_EQ(Name(Find<QPushButton>(form, "btnNO")), english ? "Cancel" : "取消");

            // The length label says the count of its field, also while the label shows none.
            auto *oldPin = Find<QLineEdit>(form, "edtUPin");
            ASSERT_TRUE(WaitFocus(oldPin));
            QTest::keyClicks(oldPin, QStringLiteral("12345"));
            EXPECT_EQ(Find<QLabel>(form, "Label4")->text(), QStringLiteral("5"));
            EXPECT_EQ(Name(Find<QLabel>(form, "Label4")),
                      english ? QStringLiteral("Old PIN: 5 characters") : QStringLiteral("原口令：5个字符"));
            QTest::keyClick(oldPin, Qt::Key_Tab);
            ASSERT_TRUE(WaitFocus(Find<QLineEdit>(form, "edtNewUPin1")));
            EXPECT_TRUE(Find<QLabel>(form, "Label4")->text().isEmpty());
            EXPECT_TRUE(Name(Find<QLabel>(form, "Label4")).contains(QLatin1Char('5')));
        }
        {
            TDefaultPinPromptForm prompt;
            Show(prompt);
            EXPECT_EQ(a11ytest::NamingFaults(&prompt).join(QStringLiteral("; ")).toStdString(), "");
            EXPECT_EQ(Name(&prompt), Tx(TextKey::P_MSGTitle));
            // The buttons keep their mnemonic on screen; it is not read aloud.
            auto *yes = Find<QPushButton>(prompt, "btn1");
            auto *no = Find<QPushButton>(prompt, "btn2");
            EXPECT_EQ(yes->text(), english ? "&Yes" : "是(&Y)");
            EXPECT_EQ(no->text(), english ? "&No" : "否(&N)");
            EXPECT_EQ(Name(yes), english ? "Yes" : "是");
            EXPECT_EQ(Name(no), english ? "No" : "否");
            EXPECT_EQ(Name(Find<QCheckBox>(prompt, "cbDefaultPIN")), Tx(TextKey::P_DefaultPIN_Info));
            EXPECT_EQ(Name(Find<QLabel>(prompt, "lblQuestion")), Tx(TextKey::K_DefaultUPINInfo));
            EXPECT_TRUE(
                QAccessible::queryAccessibleInterface(Find<QLabel>(prompt, "Image1"))->state().invisible);
        }
    }
}

// Tab runs through the edits, then the buttons; each label's buddy is its edit, so a mnemonic in
// a label's text moves there; Enter in the last edit confirms, Escape cancels. The prompt starts
// on Yes: Enter answers Yes, Escape and Alt+N No.
TEST_F(PinDialogAccessTest, KeyboardWay)
{
    // A language whose label carries a mnemonic.
    SetText(TextKey::UPINSet_Form_NewPIN2, QStringLiteral("Con&firm new PIN"));
    TPinChangeForm form;
    form.SetMinPinLength(4);
    form.SetMaxPinLength(16);
    Show(form);
    const char *rows[][3] = {{"Label1", "Label4", "edtUPin"},
                             {"Label2", "Label5", "edtNewUPin1"},
                             {"Label3", "Label6", "edtNewUPin2"}};
    for (const auto &row : rows) {
        EXPECT_EQ(Find<QLabel>(form, row[0])->buddy(), Find<QWidget>(form, row[2])) << row[0];
        EXPECT_EQ(Find<QLabel>(form, row[1])->buddy(), Find<QWidget>(form, row[2])) << row[1];
    }
    EXPECT_EQ(Name(Find<QLineEdit>(form, "edtNewUPin2")), QStringLiteral("Confirm new PIN"));
    const char *order[] = {"edtUPin", "edtNewUPin1", "edtNewUPin2", "btnOK", "btnNO", "edtUPin"};
    ASSERT_TRUE(WaitFocus(Find<QWidget>(form, order[0])));
    for (const char *edit : {"edtUPin", "edtNewUPin1", "edtNewUPin2"})
        Find<QLineEdit>(form, edit)->setText(QStringLiteral("12345678"));
    for (size_t i = 1; i < std::size(order); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(WaitFocus(Find<QWidget>(form, order[i])))
            << order[i] << " expected after Tab, focus on " << FocusName().toStdString();
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
    EXPECT_TRUE(WaitFocus(Find<QWidget>(form, "edtNewUPin2"))) << "focus on " << FocusName().toStdString();
    EXPECT_TRUE(Find<QPushButton>(form, "btnOK")->isDefault());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());
    Show(form);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(form.result(), QDialog::Rejected);

    struct Answer
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int result;
    } answers[] = {{Qt::Key_Return, Qt::NoModifier, QDialog::Accepted},
                   {Qt::Key_Escape, Qt::NoModifier, QDialog::Rejected},
                   {Qt::Key_N, Qt::AltModifier, QDialog::Rejected},
                   {Qt::Key_Y, Qt::AltModifier, QDialog::Accepted}};
    for (const Answer &a : answers) {
        TDefaultPinPromptForm prompt;
        Show(prompt);
        auto *yes = Find<QPushButton>(prompt, "btn1");
        ASSERT_TRUE(WaitFocus(yes));
        EXPECT_TRUE(yes->isDefault());
        if (a.key == Qt::Key_Return) {
            // Tab from Yes runs to No and the check box, and back.
            const char *ring[] = {"btn2", "cbDefaultPIN", "btn1"};
            for (const char *next : ring) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                EXPECT_TRUE(WaitFocus(Find<QWidget>(prompt, next)))
                    << next << " expected, focus on " << FocusName().toStdString();
            }
        }
        QTest::keyClick(QApplication::focusWidget(), a.key, a.modifiers);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !prompt.isVisible(); }, 20000)) << a.key;
        EXPECT_EQ(prompt.result(), a.result) << a.key;
    }
}

// A language switch while a dialog is open: Reword gives it the new caption, texts and names.
TEST_F(PinDialogAccessTest, RewordedWhileOpen)
{
    TPinChangeForm form;
    Show(form);
    ASSERT_EQ(Name(Find<QLineEdit>(form, "edtUPin")), QStringLiteral("原口令"));
    Use(Language::English);
    form.Reword();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Change PIN"));
    EXPECT_EQ(Find<QLabel>(form, "Label1")->text(), QStringLiteral("Old PIN"));
    EXPECT_EQ(Name(Find<QLineEdit>(form, "edtUPin")), QStringLiteral("Old PIN"));
    EXPECT_EQ(Name(Find<QLabel>(form, "Label4")), QStringLiteral("Old PIN: 0 characters"));
    EXPECT_EQ(Name(Find<QPushButton>(form, "btnNO")), QStringLiteral("Cancel"));
}

// The dialogs keep their designed size at the default font and grow with a larger one: every
// label and button shows its whole text, in both languages.
TEST_F(PinDialogAccessTest, LargerFontClipsNothing)
{
    for (const Language language : {Language::BuiltIn, Language::English}) {
        for (const char *size : {"13", "16", "24", "28"}) {
            Use(language);
            SetText(TextKey::FontSize, QLatin1String(size));
            const std::string where =
                std::string(language == Language::English ? "English " : "Chinese ") + size;
            TPinChangeForm form;
            Show(form);
            EXPECT_EQ(form.font().pointSize(), QString::fromLatin1(size).toInt());
            EXPECT_GE(form.width(), TPinChangeForm::Width);
            EXPECT_GE(form.height(), TPinChangeForm::Height);
            EXPECT_EQ(ClippedLabels(form).join(QStringLiteral("; ")).toStdString(), "") << where;
            EXPECT_EQ(a11ytest::ClippedButtons(&form).join(QStringLiteral("; ")).toStdString(), "") << where;
            // Each edit shows a PIN of the longest length whole.
            for (const char *edit : {"edtUPin", "edtNewUPin1", "edtNewUPin2"}) {
                auto *e = Find<QLineEdit>(form, edit);
                EXPECT_GE(e->height(), e->minimumSizeHint().height()) << where << " " << edit;
                const QChar mask(e->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, e));
                EXPECT_GE(e->contentsRect().width() -
                              2 * e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth),
                          e->fontMetrics().horizontalAdvance(QString(e->maxLength(), mask)))
                    << where << " " << edit;
            }
            form.reject();

            TDefaultPinPromptForm prompt;
            Show(prompt);
            EXPECT_GE(prompt.height(), 180);
            EXPECT_EQ(ClippedLabels(prompt).join(QStringLiteral("; ")).toStdString(), "") << where;
            EXPECT_EQ(a11ytest::ClippedButtons(&prompt).join(QStringLiteral("; ")).toStdString(), "")
                << where;
            prompt.reject();
        }
    }
    // Back at the default font, the designed sizes.
    Use(Language::BuiltIn);
    TPinChangeForm form;
    Show(form);
    EXPECT_EQ(form.size(), QSize(TPinChangeForm::Width, TPinChangeForm::Height));
    TDefaultPinPromptForm prompt;
    Show(prompt);
    EXPECT_EQ(prompt.size(), QSize(TPinChangeForm::Width, 180));
}

} // namespace
