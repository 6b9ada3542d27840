// The four sensor dialogs over a scripted sensor: progress, outcomes, colours, pictures, the
// close countdown, the polling that keeps the window responsive and the ends of every wait.
#include "FingerFakes.h"
#include "FingerHand.h"
#include "FingerInputfrm.h"
#include "FingerTestfrm.h"
#include "FingerVerifyfrm.h"
#include "Fingerstudyfrm.h"
#include "InterfaceTexts.h"
#include "common/ui/MessageBoxes.h"

#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace manager;
using namespace fingertest;

namespace {

// An upper limit in milliseconds. The waits return as soon as their condition holds, so a generous
// value costs time only when a test fails.
constexpr int kWait = 20000;

// The pictures are plain areas of different colours, so comparing images tells an enrolled mark
// from a recognised one. Status, tone and picture are read from the label's text and properties,
// which spares the tests from looking at rendered pixels.
class FingerDialogsTest : public ::testing::Test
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
        pictures.hand.fill(Qt::white);
        pictures.enrolled = QPixmap(32, 32);
        pictures.enrolled.fill(Qt::blue);
        pictures.recognised = QPixmap(32, 32);
        pictures.recognised.fill(Qt::yellow);
        pictures.demo = QStringLiteral(TOKEN_SOURCE_DIR "/data/res/Finger/FingerDemo.gif");
    }
    void TearDown() override { MessageBoxes::setTestMode(false); }

    // The name is printed when the child is missing. An ASSERT cannot be used here, since it needs
    // a function that returns void; the test therefore goes on with the null pointer after the
    // failure is recorded.
    template <typename T> static T *Child(QWidget *dialog, const char *name)
    {
        T *w = dialog->findChild<T *>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static QString Status(QWidget *d) { return Child<QLabel>(d, "LMsg")->text(); }
    // The dialogs keep the tone as a dynamic property of the label, and a label without it gives
    // an empty string.
    static QString Tone(QWidget *d) { return Child<QLabel>(d, "LMsg")->property("tone").toString(); }
    static QString Picture(QWidget *d) { return Child<QLabel>(d, "Image1")->property("picture").toString(); }

    FakeSensor sensor;
    FakeGateway gateway;
    TFingerPictures pictures;
};

TEST_F(FingerDialogsTest, EnrolmentAdvancesOneStepPerNewCaptureAndClosesOnSuccess)
{
    // The second number is the count of captures so far. The repeated 1 stands for a poll that
    // brought nothing new.
    sensor.enroll = {
        {SAR_FINGER_IN_PROGRESS, 1}, {SAR_FINGER_IN_PROGRESS, 1}, {SAR_FINGER_IN_PROGRESS, 2}, {SAR_OK, 3}};
    // The last argument, 3, is the finger mode: it sets the length of the bar and is passed on to
    // the sensor as fingerMode.
    TFingerInputForm dialog(sensor, pictures, FakeApp(), 1, 4, 3);
    EXPECT_EQ(dialog.size(), QSize(411, 263));
    auto *bar = Child<QProgressBar>(&dialog, "PB");
    EXPECT_EQ(bar->maximum(), 3);
    QList<int> steps;
    // Connected before show, so that the first step is recorded as well.
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) { steps << v; });
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    // Buttons wait for the first run.
    EXPECT_FALSE(Child<QPushButton>(&dialog, "btnRun")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(&dialog, "btnCancel")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, kWait));
    // Two results are kept apart: result() is how the window closed, Result() is the sensor's
    // status.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Result(), SAR_OK);
    EXPECT_EQ(sensor.fingerMode, 3u);
    // Counts 1, 1, 2, 3: three steps, the bar ends full.
    EXPECT_EQ(steps, (QList<int>{1, 2, 3}));
    EXPECT_EQ(bar->value(), 3);
    EXPECT_EQ(Status(&dialog), Tx(TextKey::F_Input_OK));
    EXPECT_EQ(Tone(&dialog), QStringLiteral("blue"));
    EXPECT_EQ(Picture(&dialog), QStringLiteral("ok"));
}

TEST_F(FingerDialogsTest, EnrolmentWaitKeepsTheWindowResponsiveWithButtonsDisabled)
{
    // No enrolment script is set, so the sensor gives no final answer and the wait lasts until
    // something ends it from outside.
    TFingerInputForm dialog(sensor, pictures, FakeApp(), 1, 2, 0);
    EXPECT_EQ(Child<QProgressBar>(&dialog, "PB")->maximum(), 3); // not set: 3
    // The wait runs inside the dialog's timer tick: what is checked meanwhile is checked there.
    bool busy = false, runEnabled = true, closeEnabled = true, timerRan = false;
    QString status, tone;
    QMovie *movie = nullptr;
    int speed = 0;
    sensor.onPoll = [&] {
        // By the third poll the wait is well under way, so the values are those of a running
        // enrolment and not of its start.
        if (sensor.enrollPolls == 3) {
            busy = dialog.Busy();
            runEnabled = Child<QPushButton>(&dialog, "btnRun")->isEnabled();
            closeEnabled = Child<QPushButton>(&dialog, "btnCancel")->isEnabled();
            status = Status(&dialog);
            tone = Tone(&dialog);
            movie = Child<QLabel>(&dialog, "Image1")->movie();
            speed = movie ? movie->speed() : 0;
            // Nobody but the waiting dialog runs the event loop here. This timer can fire only if
            // the wait handles events between polls, and its 10 ms fit well within one interval.
            QTimer::singleShot(10, [&] { timerRan = true; });
        }
        // Polls come every 200 ms, and other events are handled between them; then closing from
        // the title bar ends the wait, and the dialog.
        if (sensor.enrollPolls == 6)
            dialog.close();
    };
    dialog.show();
    // Both parts are needed: the count shows that the closing poll was reached, the visibility
    // that the dialog really went away.
    QTRY_VERIFY_WITH_TIMEOUT(sensor.enrollPolls >= 6 && !dialog.isVisible(), kWait);
    EXPECT_TRUE(busy);
    EXPECT_FALSE(runEnabled);
    EXPECT_FALSE(closeEnabled);
    EXPECT_EQ(status, Tx(TextKey::F_Input_Info1));
    EXPECT_EQ(tone, QStringLiteral("blue"));
    // The invitation is animated at five times its speed.
    ASSERT_NE(movie, nullptr);
    // QMovie gives its speed in percent, so 500 is five times the normal 100. It was read during
    // the wait; here the movie pointer itself is only compared with null.
    EXPECT_EQ(speed, 500);
    EXPECT_TRUE(timerRan);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Exactly six: closing during the sixth poll ends the wait before a seventh is made.
    EXPECT_EQ(sensor.enrollPolls, 6);
}

TEST_F(FingerDialogsTest, EnrolmentOutcomes)
{
    // init is the answer to starting the enrolment and status the answer to the second poll. When
    // init is a failure the enrolment ends there, so status plays no part and the rows hold 0. The
    // two flags tell the outcomes apart: either a new start is offered or the window counts down
    // to close.
    struct Case
    {
        const char *what;
        ULONG init;
        ULONG status;
        QString text;
        bool runEnabled;
        bool countdown;
    };
    const Case cases[] = {
        {"not logged in", SAR_USER_NOT_LOGGED_IN, 0, Tx(TextKey::P_SAR_USER_NOT_LOGGED_IN), false, true},
        {"not initialised", SAR_APPLICATION_NOT_EXISTS, 0, Tx(TextKey::P_SAR_APPLICATION_NOT_EXISTS), false,
         true},
        {"other start failure", 0x0A000005, 0, QStringLiteral("操作失败(0x0a000005)"), false, true},
        {"capture failed: start again at once", SAR_OK, SAR_FINGER_CAPTURE_FAILED, Tx(TextKey::F_Input_Error),
         true, false},
        {"finger already enrolled", SAR_OK, SAR_FINGER_ALREADY_ENROLLED, Tx(TextKey::F_Input_Exist), false,
         true},
        {"key pulled out", SAR_OK, SAR_DEVICE_REMOVED, QStringLiteral("操作失败(0x0a000023)"), false, true},
    };
    for (const Case &c : cases) {
        // The sensor is shared by the rows, so both fields are set anew each time. Otherwise a
        // start failure from the first rows would still be in force in the later ones. The dialog
        // is new in each round.
        sensor.enrollInit = c.init;
        sensor.enroll = {{SAR_FINGER_IN_PROGRESS, 1}, {c.status, 1}};
        TFingerInputForm dialog(sensor, pictures, FakeApp(), 1, 4, 3);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Status(&dialog) == c.text; }, kWait)) << c.what;
        EXPECT_EQ(Tone(&dialog), QStringLiteral("red")) << c.what;
        EXPECT_EQ(Picture(&dialog), QStringLiteral("error")) << c.what;
        // Result() carries the status that ended the run: the start failure if there was one,
        // otherwise that of the poll.
        EXPECT_EQ(dialog.Result(), c.init != SAR_OK ? c.init : c.status) << c.what;
        EXPECT_TRUE(Child<QPushButton>(&dialog, "btnCancel")->isEnabled()) << c.what;
        EXPECT_EQ(Child<QPushButton>(&dialog, "btnRun")->isEnabled(), c.runEnabled) << c.what;
        // TClose is the countdown timer. It must stay off after a failed capture, where the user
        // may start again, or the window would close on them.
        EXPECT_EQ(dialog.findChild<QTimer *>(QStringLiteral("TClose"))->isActive(), c.countdown) << c.what;
        EXPECT_TRUE(dialog.isVisible()) << c.what;
    }
}

TEST_F(FingerDialogsTest, EnrolledFingerCountsTheCloseButtonDownAndClosesOnTheSixthTick)
{
    sensor.enroll = {{SAR_FINGER_ALREADY_ENROLLED, 0}};
    TFingerInputForm dialog(sensor, pictures, FakeApp(), 1, 1, 3);
    auto *close = Child<QPushButton>(&dialog, "btnCancel");
    QStringList captions;
    // Qt calls slots in the order they were connected. This one is added after the dialog was
    // built, so it reads the caption that the same tick has just written.
    QObject::connect(dialog.findChild<QTimer *>(QStringLiteral("TClose")), &QTimer::timeout,
                     [&] { captions << close->text(); });
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    // The countdown needs six ticks after the outcome, so this wait gets a longer limit than
    // kWait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 30000));
    // The window closes as accepted although nothing was enrolled. A caller that wants to know the
    // difference has to look at Result().
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Result(), SAR_FINGER_ALREADY_ENROLLED);
    // Ticks one to five write 5 down to 1. The sixth closes the window and leaves the caption
    // alone, so the 1 is recorded twice.
    EXPECT_EQ(captions, (QStringList{"关闭(5)", "关闭(4)", "关闭(3)", "关闭(2)", "关闭(1)", "关闭(1)"}));
}

TEST_F(FingerDialogsTest, TestMarksTheRecognisedFingerAndShowsEachFailure)
{
    // The array starts at 0 and the fingers at 1, so these are the marks of fingers 1 and 7. The
    // script then recognises finger 7, one of the two.
    std::array<QPixmap, 10> page;
    page[0] = pictures.enrolled;
    page[6] = pictures.enrolled;
    sensor.test = {{SAR_FINGER_IN_PROGRESS, 0}, {SAR_OK, 7}};
    TFingerTestForm dialog(sensor, pictures, FakeApp(), 1, page);
    EXPECT_EQ(dialog.size(), QSize(420, 379));
    dialog.show();
    // Checked directly after show, before the test runs the event loop, so the invitation must be
    // there from the start.
    EXPECT_EQ(Status(&dialog), Tx(TextKey::F_Test_Info2));
    auto *seven = Child<QToolButton>(&dialog, "SpeedButton7");
    EXPECT_EQ(seven->size(), QSize(32, 32));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status(&dialog) == Tx(TextKey::F_Test_OK); }, kWait));
    EXPECT_EQ(Tone(&dialog), QStringLiteral("blue"));
    // Finger 7 changes to the recognised picture, while finger 1 keeps the enrolled one: only the
    // finger that was read is marked.
    EXPECT_EQ(dialog.Hand()->FingerPicture(7).toImage(), pictures.recognised.toImage());
    EXPECT_EQ(dialog.Hand()->FingerPicture(1).toImage(), pictures.enrolled.toImage());
    EXPECT_TRUE(Child<QPushButton>(&dialog, "btnTest")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(&dialog, "btnCancel")->isEnabled());

    const std::pair<ULONG, QString> failures[] = {
        {SAR_FINGER_CAPTURE_FAILED, Tx(TextKey::F_Test_Error)},
        {SAR_FINGER_ALREADY_ENROLLED, Tx(TextKey::P_SAR_FINGER_EXIST)},
        {SAR_FINGER_NOT_ENROLLED, Tx(TextKey::P_SAR_FINGER_NOT_EXIST)},
        {SAR_DEVICE_REMOVED, QStringLiteral("操作失败(0x0a000023)")},
    };
    for (const auto &[status, text] : failures) {
        sensor.test = {{SAR_FINGER_IN_PROGRESS, 0}, {status, 0}};
        // The same dialog is used for the four failures. That works only because the test button
        // is enabled again after each outcome, failures included.
        QTest::mouseClick(Child<QPushButton>(&dialog, "btnTest"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Status(&dialog) == text; }, kWait)) << text.toStdString();
        EXPECT_EQ(Tone(&dialog), QStringLiteral("red"));
        // The test again gave the buttons the page's pictures back.
        EXPECT_EQ(dialog.Hand()->FingerPicture(7).toImage(), pictures.enrolled.toImage());
    }
}

TEST_F(FingerDialogsTest, TestThatCannotStartSaysWhyAndCloses)
{
    const std::pair<ULONG, QString> cases[] = {
        {SAR_PIN_LOCKED, Tx(TextKey::P_SAR_PIN_LOCKED)},
        {SAR_FINGER_NOT_ENROLLED, Tx(TextKey::P_SAR_FINGER_NOT_EXIST)},
        {SAR_DEVICE_REMOVED, QStringLiteral("操作失败(0x0a000023)")},
    };
    for (const auto &[status, text] : cases) {
        sensor.verifyInit = status;
        // The empty braces pass ten null pictures: the dialog does not get as far as reading a
        // finger, so marks do not matter here.
        TFingerTestForm dialog(sensor, pictures, FakeApp(), 1, {});
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, kWait));
        // Exactly one box with the reason. Taking the texts also empties the record for the next
        // row.
        EXPECT_EQ(MessageBoxes::takeShownTexts(), QStringList{text});
        // The start was refused, so the sensor must not be asked for a finger at all.
        EXPECT_EQ(sensor.testPolls, 0);
    }
}

TEST_F(FingerDialogsTest, VerificationLogsInWithAnEmptyPinAndClosesAtTheNextTick)
{
    // The value is the status the gateway returns for the command, and 0 is success.
    gateway.failing[QStringLiteral("token_login")] = 0;
    TFingerVerifyForm dialog(sensor, gateway, pictures, 3, FakeApp(), 1);
    EXPECT_EQ(dialog.size(), QSize(294, 272));
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    // The animation has to run as soon as the window is shown, before the login is tried.
    EXPECT_EQ(Child<QLabel>(&dialog, "Image1")->movie()->state(), QMovie::Running);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, kWait));
    EXPECT_EQ(dialog.Result(), 0);
    // The 3 is the slot given to the constructor, passed on unchanged to the login.
    EXPECT_EQ(gateway.LastSlot(QStringLiteral("token_login")), 3);
    // A list with one entry also shows that there was a single login. A null QString equals an
    // empty one, so this says the PIN had no characters, whichever of the two was sent.
    EXPECT_EQ(gateway.loginPins, QStringList{QString()});
    EXPECT_EQ(Status(&dialog), Tx(TextKey::F_Test_OK));
    EXPECT_EQ(Picture(&dialog), QStringLiteral("ok"));
}

TEST_F(FingerDialogsTest, WrongFingerShowsTheTriesLeftAndClosesAfterTheCountdown)
{
    gateway.failing[QStringLiteral("token_login")] = 0xA0; // CKR_PIN_INCORRECT
    sensor.retries = 3;
    TFingerVerifyForm dialog(sensor, gateway, pictures, 0, FakeApp(), 1);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    // Result() is -1 until the login has answered. Waiting for the red tone as well makes sure
    // that the outcome is already on display.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.Result() != -1 && Tone(&dialog) == "red"; }, kWait));
    EXPECT_EQ(Status(&dialog), QStringLiteral("验证失败，剩余重试次数：3"));
    EXPECT_EQ(Picture(&dialog), QStringLiteral("error"));
    EXPECT_TRUE(Child<QPushButton>(&dialog, "btnCancel")->isEnabled());
    // This covers the countdown that follows a failure, hence the longer limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 30000));
    EXPECT_EQ(dialog.Result(), 0xA0);

    // A key that went away during the wait has no tries to show: its failure is shown.
    gateway.failing[QStringLiteral("token_login")] = 0x32; // CKR_DEVICE_REMOVED
    // With the sensor's information unreadable there is no number of tries to put into the text,
    // so the gateway's own code is shown instead, 0x32 padded to eight hex digits.
    sensor.infoStatus = SAR_DEVICE_REMOVED;
    TFingerVerifyForm pulled(sensor, gateway, pictures, 0, FakeApp(), 1);
    pulled.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Tone(&pulled) == "red"; }, kWait));
    EXPECT_EQ(Status(&pulled), QStringLiteral("操作失败(0x00000032)"));
}

TEST_F(FingerDialogsTest, LearningAdvancesOnlyOnTheTargetFinger)
{
    // Finger 3 is the target. The first answer counts as step 1, finger 5 and the unbound finger
    // do not count, and the last four answers make steps 2 to 5. That is seven captures for five
    // steps.
    sensor.test = {{SAR_OK, 3}, {SAR_OK, 5}, {SAR_FINGER_NOT_BOUND, 0}, {SAR_OK, 3}, {SAR_OK, 3},
                   {SAR_OK, 3}, {SAR_OK, 3}};
    TFingerStudyForm dialog(sensor, pictures, FakeApp(), 1, 3);
    EXPECT_EQ(dialog.size(), QSize(518, 286));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("指纹学习"));
    auto *bar = Child<QProgressBar>(&dialog, "PB");
    QStringList statuses;
    QList<int> progress;
    // Consecutive equal texts are stored once, so the list shows the changes of the status line
    // and not the number of steps.
    auto record = [&] {
        if (statuses.isEmpty() || statuses.last() != Status(&dialog))
            statuses << Status(&dialog);
    };
    sensor.onInit = record; // each step starts with the last step's outcome shown
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) { progress << v; });
    dialog.show();
    // The steps left reach 0 only after the fifth matching capture, so this also waits out the two
    // answers that do not count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.RemainingSteps() == 0; }, 30000));
    // The hook records an outcome when the next step starts. No step follows the last one, so its
    // outcome is recorded by hand.
    record();
    // The leading 0 comes from the start of the run. No value repeats or falls back, so a wrong or
    // unbound finger costs no progress.
    EXPECT_EQ(progress, (QList<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(Status(&dialog), QStringLiteral("学习成功"));
    EXPECT_TRUE(statuses.contains(QStringLiteral("指纹不匹配,手指离开指纹器...")));
    EXPECT_TRUE(statuses.contains(QStringLiteral("指纹未绑定证书")));
    EXPECT_TRUE(Child<QPushButton>(&dialog, "btnTest")->isEnabled());
    EXPECT_EQ(Child<QPushButton>(&dialog, "btnTest")->text(), QStringLiteral("重新学习(&R)"));

    // Learning again starts from nothing; closing while the sensor waits ends the wait first.
    QString caption;
    // The empty caption doubles as a flag: it is filled right after the click, so later polls do
    // not click again. It has to be read at once, while the window still exists in its closing
    // state.
    sensor.onPoll = [&] {
        if (dialog.Busy() && caption.isEmpty()) {
            QTest::mouseClick(Child<QPushButton>(&dialog, "btnCancel"), Qt::LeftButton);
            caption = Child<QPushButton>(&dialog, "btnCancel")->text();
        }
    };
    QTest::mouseClick(Child<QPushButton>(&dialog, "btnTest"), Qt::LeftButton);
    // The bar was full after the first run, so 0 shows that the restart threw the old progress
    // away.
    EXPECT_EQ(bar->value(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kWait);
    EXPECT_EQ(caption, QStringLiteral("即将关闭"));
}

TEST_F(FingerDialogsTest, LearningThatCannotStartStops)
{
    sensor.verifyInit = SAR_PIN_LOCKED;
    TFingerStudyForm dialog(sensor, pictures, FakeApp(), 1, 3);
    dialog.show();
    // Each check takes the recorded texts and so empties the record. After the wait the box is
    // gone from it, which is why only its appearance is tested here and not its wording.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !MessageBoxes::takeShownTexts().isEmpty(); }, kWait));
    // Here 0 means that the learning was given up, not that it succeeded: no finger was read.
    EXPECT_EQ(dialog.RemainingSteps(), 0);
    // Trun is the timer that starts the steps. Left running, it would try the refused start again
    // and show another box.
    EXPECT_FALSE(dialog.findChild<QTimer *>(QStringLiteral("Trun"))->isActive());
    EXPECT_EQ(sensor.testPolls, 0);
}

} // namespace
