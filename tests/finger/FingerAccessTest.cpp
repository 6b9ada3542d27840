// The sensor dialogs for a screen reader and the keyboard: every control is read by what it
// shows, the status line is read by its text, Enter and Escape close a dialog that waits for
// nothing, and the learning dialog speaks the program's language.
#include "AccessibleNames.h"
#include "FingerFakes.h"
#include "FingerInputfrm.h"
#include "FingerTestfrm.h"
#include "FingerVerifyfrm.h"
#include "Fingerstudyfrm.h"
#include "InterfaceTexts.h"
#include "common/texts/ProgramTexts.h"
#include "common/ui/MessageBoxes.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace manager;
using namespace fingertest;

namespace {

// GoogleTest builds a new fixture object for every test, so what one test scripts on sensor or
// gateway cannot reach the next. Texts, language and message box mode live outside the object and
// outlast it, which is why SetUp and TearDown deal with them by hand.
class FingerAccessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetTexts();
        MessageBoxes::setTestMode(true);
        pictures.ok = QPixmap(100, 100);
        pictures.ok.fill(Qt::green);
        pictures.error = QPixmap(100, 100);
        pictures.error.fill(Qt::red);
        pictures.hand = QPixmap(400, 190);
        pictures.enrolled = QPixmap(32, 32);
        pictures.enrolled.fill(Qt::blue);
        pictures.demo = QStringLiteral(TOKEN_SOURCE_DIR "/data/res/Finger/FingerDemo.gif");
    }
    void TearDown() override
    {
        MessageBoxes::setTestMode(false);
        // The learning test switches to English. Putting Chinese back here rather than at the end
        // of that test also covers a run that an ASSERT ended early, since TearDown still runs
        // then.
        SetProgramLanguage(ProgramLanguage::Chinese);
    }
    // The label is found by its object name and used unchecked, so a dialog passed here must own a
    // QLabel named LMsg.
    static QString Status(QWidget *d) { return d->findChild<QLabel *>(QStringLiteral("LMsg"))->text(); }

    FakeSensor sensor;
    FakeGateway gateway;
    TFingerPictures pictures;
};

// One row per dialog. The loop calls arm before make, so the script is in place when the dialog is
// built, and outcome is a function so that the text is looked up at each comparison.
struct DialogCase
{
    const char *name;
    std::function<void(FakeSensor &, FakeGateway &)> arm;
    std::function<std::unique_ptr<TFingerDialog>(FakeSensor &, FakeGateway &, const TFingerPictures &)> make;
    std::function<QString()> outcome; // the status line once the dialog waits for nothing
};

TEST_F(FingerAccessTest, DialogsAreReadAnnouncedAndClosedFromTheKeyboard)
{
    const DialogCase cases[] = {
        {"enrol",
         [](FakeSensor &s, FakeGateway &) {
             // An enrolment that succeeds closes its own window. An already enrolled finger is
             // also a final outcome, but the dialog stays open for its countdown, which leaves
             // time to inspect it.
             s.enroll = {{SAR_FINGER_ALREADY_ENROLLED, 0}};
         },
         [](FakeSensor &s, FakeGateway &, const TFingerPictures &p) {
             return std::make_unique<TFingerInputForm>(s, p, FakeApp(), 1, 1, 3);
         },
         [] { return Tx(TextKey::F_Input_Exist); }},
        {"test",
         [](FakeSensor &s, FakeGateway &) {
             // Finger numbers start at 1 and the marks array at 0, so the recognised finger 2 is
             // the one marked below as marks[1].
             s.test = {{SAR_FINGER_IN_PROGRESS, 0}, {SAR_OK, 2}};
         },
         [](FakeSensor &s, FakeGateway &, const TFingerPictures &p) {
             std::array<QPixmap, 10> marks;
             marks[1] = p.enrolled;
             return std::make_unique<TFingerTestForm>(s, p, FakeApp(), 1, marks);
         },
         [] { return Tx(TextKey::F_Test_OK); }},
        {"learn",
         [](FakeSensor &s, FakeGateway &) {
             // Learning takes five matching captures. The dialog is built for finger 1, the last
             // constructor argument, so five answers with finger 1 bring it to its final text.
             s.test = {{SAR_OK, 1}, {SAR_OK, 1}, {SAR_OK, 1}, {SAR_OK, 1}, {SAR_OK, 1}};
         },
         [](FakeSensor &s, FakeGateway &, const TFingerPictures &p) {
             return std::make_unique<TFingerStudyForm>(s, p, FakeApp(), 1, 1);
         },
         [] { return Pt(ProgramText::StudyDone); }},
    };
    for (const DialogCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new sensor drops the script and counters of the row before. The gateway is carried
        // over, which does no harm as none of the arm functions touches it.
        sensor = FakeSensor();
        c.arm(sensor, gateway);
        std::unique_ptr<TFingerDialog> dialog = c.make(sensor, gateway, pictures);
        // Only a dialog without a title gets one, so a caption that a dialog sets for itself is
        // still the one being checked.
        if (dialog->windowTitle().isEmpty())
            dialog->setWindowTitle(QStringLiteral("Sensor"));
        dialog->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Status(dialog.get()) == c.outcome(); }, 20000))
            << Status(dialog.get()).toStdString();
        // The outcome text can appear while the dialog is still finishing its wait. Escape is to
        // be tried on a dialog that waits for nothing, so the test waits for Busy to end as well.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->Busy(); }, 20000));
        EXPECT_EQ(a11ytest::NamingFaults(dialog.get()).join(QStringLiteral("; ")).toStdString(), "");
        // The status line is read by its text: a label without a name of its own announces each
        // new text as its new name.
        auto *status = dialog->findChild<QLabel *>(QStringLiteral("LMsg"));
        EXPECT_TRUE(status->accessibleName().isEmpty());
        // Asking the accessibility interface checks what a screen reader receives: with no
        // accessible name set, Qt falls back to the label's text.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(status)->text(QAccessible::Name), c.outcome());
        // Enter goes to the default button, the close button.
        auto *close = dialog->findChild<QPushButton *>(QStringLiteral("btnCancel"));
        EXPECT_TRUE(close->isDefault());
        // The spy must exist before the key is sent, or a finished signal emitted at once would be
        // missed.
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 5000));
        EXPECT_FALSE(dialog->isVisible());
    }
}

TEST_F(FingerAccessTest, LearningDialogSpeaksTheProgramsLanguage)
{
    SetProgramLanguage(ProgramLanguage::English);
    // The dialog below learns finger 1, so the answer with finger 3 is a good capture of the wrong
    // finger and leads to the mismatch text.
    sensor.test = {{SAR_FINGER_IN_PROGRESS, 0}, {SAR_OK, 3}};
    TFingerStudyForm dialog(sensor, pictures, FakeApp(), 1, 1);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Fingerprint learning"));
    EXPECT_EQ(dialog.findChild<QPushButton *>(QStringLiteral("btnTest"))->text(),
              QStringLiteral("&Restart learning"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Status(&dialog) ==
                   QStringLiteral("Fingerprint does not match, lift your finger from the sensor...");
        },
        20000));
    // At this moment the dialog may be between two steps or inside a sensor wait. Closing it now
    // and again from any later poll covers both states. The hook refers to the local dialog, so
    // the sensor must not be polled once the dialog is gone.
    sensor.onPoll = [&] { dialog.close(); };
    dialog.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 20000));

    // The Chinese texts are the built-in ones.
    SetProgramLanguage(ProgramLanguage::Chinese);
    // Pt looks the text up in the language set at the time of the call, so no dialog has to be
    // rebuilt for this check.
    EXPECT_EQ(Pt(ProgramText::StudyCaption), QStringLiteral("指纹学习"));
    EXPECT_EQ(Pt(ProgramText::StudyRestart), QStringLiteral("重新学习(&R)"));
}

} // namespace
