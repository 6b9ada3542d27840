// Message boxes answered by tests, real modal boxes, and the responsive wait.
#include "common/ui/MessageBoxes.h"
#include "common/texts/InterfaceTexts.h"
#include "common/ui/WaitWithMessages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

class Boxes : public ::testing::Test
{
protected:
    void SetUp() override { MessageBoxes::setTestMode(true); }
    void TearDown() override { MessageBoxes::setTestMode(false); }
};

TEST_F(Boxes, TestModeRecordsAndAnswersWithoutBlocking)
{
    ShowInformation(nullptr, "saved");
    MessageBoxes::setNextAnswer(QMessageBox::Yes);
    EXPECT_TRUE(AskYesNo(nullptr, "change it?"));
    EXPECT_FALSE(AskYesNo(nullptr, "unscripted"));    // closing a question means No
    MessageBoxes::setNextAnswer(QMessageBox::Cancel); // not a button of the box
    EXPECT_FALSE(AskYesNo(nullptr, "bad script"));
    EXPECT_EQ(MessageBoxes::pendingAnswers(), 0);

    const QList<MessageBoxes::ShownBox> boxes = MessageBoxes::takeShownBoxes();
    ASSERT_EQ(boxes.size(), 4);
    EXPECT_EQ(boxes[0].text, "saved");
    EXPECT_EQ(boxes[0].title, Tx(TextKey::P_MSGTitle));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(boxes[1].icon, QMessageBox::Question);
    EXPECT_EQ(boxes[1].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(MessageBoxes::takeShownTexts().isEmpty());
}

TEST_F(Boxes, TitleFollowsTheLoadedTexts)
{
    SetText(TextKey::P_MSGTitle, "Notice");
    ShowInformation(nullptr, "x");
    ResetTexts();
    ShowInformation(nullptr, "y");
    const auto boxes = MessageBoxes::takeShownBoxes();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0].title, "Notice");
    EXPECT_EQ(boxes[1].title, BuiltInText(TextKey::P_MSGTitle));
}

// Real boxes: run modally, with timers still running inside their nested loop.
TEST(RealBoxes, ModalInformationBoxIsShownAndClosedByItsButton)
{
    QString seenTitle, seenText, seenButton;
    QTimer::singleShot(0, [&] {
        QTRY_VERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr);
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        seenTitle = box->windowTitle();
        seenText = box->text();
        seenButton = box->button(QMessageBox::Ok)->text();
        box->button(QMessageBox::Ok)->click();
    });
    ShowInformation(nullptr, "hello");
    EXPECT_EQ(seenTitle, Tx(TextKey::P_MSGTitle));
    EXPECT_EQ(seenText, "hello");
    EXPECT_EQ(seenButton, Tx(TextKey::C_Btn_Confirm));
    EXPECT_EQ(MessageBoxes::openBoxCount(), 0);
}

TEST(RealBoxes, OpenQuestionCanBeAnsweredFromOutside)
{
    int closed = -1;
    QTimer::singleShot(0, [&] {
        QTRY_COMPARE(MessageBoxes::openBoxCount(), 1);
        EXPECT_EQ(MessageBoxes::answerOpenBoxes(QMessageBox::Retry), 0); // not one of its buttons
        closed = MessageBoxes::answerOpenBoxes(QMessageBox::No);
    });
    EXPECT_FALSE(AskYesNo(nullptr, "change the PIN?"));
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(MessageBoxes::openBoxCount(), 0);
}

TEST(RealBoxes, YesButtonAnswersYes)
{
    QTimer::singleShot(0, [] {
        QTRY_COMPARE(MessageBoxes::openBoxCount(), 1);
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        box->button(QMessageBox::Yes)->click();
    });
    EXPECT_TRUE(AskYesNo(nullptr, "sure?"));
}

// A question that does not wait: the call returns with the box shown, nothing is modal, and the
// answer arrives through the callback once a button closes it.
TEST(RealBoxes, QuestionWithoutWaitingLeavesTheProgramFree)
{
    QList<QMessageBox::StandardButton> answers;
    AskWithoutWaiting(nullptr, "Own title", QMessageBox::Question, "trust it?",
                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                      [&](QMessageBox::StandardButton b) { answers << b; });
    EXPECT_TRUE(answers.isEmpty());
    ASSERT_EQ(MessageBoxes::openBoxCount(), 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    QMessageBox *box = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
            box = b;
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Own title");
    EXPECT_EQ(box->button(QMessageBox::Yes)->text(), Tx(TextKey::Btn_Yes));
    box->button(QMessageBox::Yes)->click();
    EXPECT_EQ(answers, QList<QMessageBox::StandardButton>{QMessageBox::Yes});
    EXPECT_EQ(MessageBoxes::openBoxCount(), 0);

    // Closed from outside with a button it lacks: the closing answer (No) counts.
    AskWithoutWaiting(nullptr, "Own title", QMessageBox::Question, "again?",
                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                      [&](QMessageBox::StandardButton b) { answers << b; });
    ASSERT_EQ(MessageBoxes::openBoxCount(), 1);
    EXPECT_EQ(MessageBoxes::answerOpenBoxes(QMessageBox::No), 1);
    EXPECT_EQ(answers.size(), 2);
    EXPECT_EQ(answers.last(), QMessageBox::No);
}

// A key box shown with no follow-up ("The key is not answering") is closed as the program ends
// (every window closed), and in test mode at once: nothing runs the missing follow-up.
TEST(RealBoxes, KeyBoxWithoutAFollowUpCloses)
{
    ASSERT_TRUE(
        ShowKeyMessageWithoutWaiting(nullptr, QString(), QMessageBox::Information, "not answering", {}));
    ASSERT_EQ(MessageBoxes::openBoxCount(), 1);
    EXPECT_NO_THROW(QApplication::closeAllWindows());
    EXPECT_EQ(MessageBoxes::openBoxCount(), 0);

    MessageBoxes::setTestMode(true);
    EXPECT_NO_THROW(ShowKeyMessageWithoutWaiting(nullptr, QString(), QMessageBox::Information, "again", {}));
    EXPECT_EQ(MessageBoxes::takeShownTexts(), QStringList{"again"});
    MessageBoxes::setTestMode(false);
}

// A live language switch rewords the boxes that are open: the buttons, the message title, and
// the title and text of a box given its rewording; a question kept on top stays there.
TEST(RealBoxes, OpenBoxesFollowALanguageSwitch)
{
    ResetTexts();
    QString language = QStringLiteral("one");
    QList<QMessageBox::StandardButton> answers;
    AskWithoutWaiting(
        nullptr, "Title " + language, QMessageBox::Question, "Text " + language,
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
        [&](QMessageBox::StandardButton b) { answers << b; },
        [&](QMessageBox &box) {
            box.setWindowTitle("Title " + language);
            box.setText("Text " + language);
        },
        true);
    QMessageBox *box = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
            box = b;
    }
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(MessageBoxes::openBoxTexts(), (QStringList{"Title one", "Text one"}));

    language = QStringLiteral("two");
    SetText(TextKey::Btn_Yes, QStringLiteral("&Yes"));
    MessageBoxes::rewordOpenBoxes();
    EXPECT_EQ(MessageBoxes::openBoxTexts(), (QStringList{"Title two", "Text two"}));
    EXPECT_EQ(box->button(QMessageBox::Yes)->text(), QStringLiteral("&Yes"));
    EXPECT_EQ(MessageBoxes::answerOpenBoxes(QMessageBox::No), 1);
    EXPECT_EQ(answers, QList<QMessageBox::StandardButton>{QMessageBox::No});
    ResetTexts();
}

// How an open question without waiting ends, and the answer its callback gets: the user's
// buttons, Escape and the window's close button are answers; the program ending the question, or
// the application quitting (which closes every window), is none.
enum class QuestionEnd
{
    YesButton,
    NoButton,
    EscapeKey,
    CloseButton,
    EndedByProgram,
    ApplicationQuits
};

struct QuestionEndCase
{
    const char *name;
    QuestionEnd end;
    QMessageBox::StandardButton answer;
};

class QuestionWithoutWaitingEnds : public ::testing::TestWithParam<QuestionEndCase>
{
};

TEST_P(QuestionWithoutWaitingEnds, OnlyTheUsersOwnActionIsAnAnswer)
{
    QList<QMessageBox::StandardButton> answers;
    AskWithoutWaiting(nullptr, "Own title", QMessageBox::Question, "trust it?",
                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                      [&](QMessageBox::StandardButton b) { answers << b; });
    QMessageBox *box = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
            box = b;
    }
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    switch (GetParam().end) {
    case QuestionEnd::YesButton:
        box->button(QMessageBox::Yes)->click();
        break;
    case QuestionEnd::NoButton:
        box->button(QMessageBox::No)->click();
        break;
    case QuestionEnd::EscapeKey:
        QTest::keyClick(box, Qt::Key_Escape);
        break;
    case QuestionEnd::CloseButton:
        // What the window manager's close button does: a close request through the window.
        box->windowHandle()->close();
        break;
    case QuestionEnd::EndedByProgram:
        EXPECT_EQ(MessageBoxes::endOpenQuestions(), 1);
        break;
    case QuestionEnd::ApplicationQuits: {
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        // Should a window refuse to close, the quit is cancelled: leave the loop anyway.
        QTimer stuck;
        stuck.setSingleShot(true);
        QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        stuck.start(10000);
        EXPECT_EQ(QApplication::exec(), 0);
        break;
    }
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.isEmpty(); }, 5000));
    EXPECT_EQ(answers, QList<QMessageBox::StandardButton>{GetParam().answer});
    EXPECT_EQ(MessageBoxes::openBoxCount(), 0);
    EXPECT_EQ(MessageBoxes::endOpenQuestions(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, QuestionWithoutWaitingEnds,
    ::testing::Values(QuestionEndCase{"YesButton", QuestionEnd::YesButton, QMessageBox::Yes},
                      QuestionEndCase{"NoButton", QuestionEnd::NoButton, QMessageBox::No},
                      QuestionEndCase{"EscapeKey", QuestionEnd::EscapeKey, QMessageBox::No},
                      QuestionEndCase{"CloseButton", QuestionEnd::CloseButton, QMessageBox::No},
                      QuestionEndCase{"EndedByProgram", QuestionEnd::EndedByProgram, QMessageBox::NoButton},
                      QuestionEndCase{"ApplicationQuits", QuestionEnd::ApplicationQuits,
                                      QMessageBox::NoButton}),
    [](const ::testing::TestParamInfo<QuestionEndCase> &info) { return std::string(info.param.name); });

TEST_F(Boxes, QuestionWithoutWaitingIsAnsweredInsideTheCallInTestMode)
{
    MessageBoxes::setNextAnswer(QMessageBox::Yes);
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    AskWithoutWaiting(nullptr, "Own title", QMessageBox::Question, "trust it?",
                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                      [&](QMessageBox::StandardButton b) { answer = b; });
    EXPECT_EQ(answer, QMessageBox::Yes);
    const auto boxes = MessageBoxes::takeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].title, "Own title");
}

TEST(Wait, HandlesPendingEventsInTenMillisecondRounds)
{
    int fired = 0;
    QTimer::singleShot(0, [&] { ++fired; });
    WaitWithMessages(9); // under 10 ms: returns at once, handles nothing
    EXPECT_EQ(fired, 0);
    WaitWithMessages(0);
    WaitWithMessages(-50);
    EXPECT_EQ(fired, 0);
    WaitWithMessages(10);
    EXPECT_EQ(fired, 1);

    // A 30 ms timer fires inside a longer wait.
    bool late = false;
    QTimer::singleShot(30, [&] { late = true; });
    WaitWithMessages(200);
    EXPECT_TRUE(late);
}

} // namespace
