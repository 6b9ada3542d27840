// Every message box of the programs goes through this module, so that tests can answer them:
// in test mode nothing is shown and nothing blocks; each box is recorded and answered from a
// queue of scripted answers.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Modal box with the text, the title Tx(P_MSGTitle), the information icon and one OK button.
void ShowInformation(QWidget *owner, const QString &text);

// Modal question with the title Tx(P_MSGTitle), the question icon and Yes and No buttons;
// true for Yes.
bool AskYesNo(QWidget *owner, const QString &text);

// General form: returns the button that closed the box. With no button given, OK is used.
QMessageBox::StandardButton ShowMessage(QWidget *owner, QMessageBox::Icon icon, const QString &text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// A box about one key (its serial number). The same text about the same key is shown at most
// once at a time: while such a box is open, the call returns its closing answer at once.
// MessageBoxes::closeBoxesAbout closes the key's boxes when the key goes.
QMessageBox::StandardButton ShowKeyMessage(QWidget *owner, const QString &key, QMessageBox::Icon icon,
                                           const QString &text, QMessageBox::StandardButtons buttons);

// A question that does not wait: the box is modeless, so the program's other windows and its
// tray icon keep taking input and nothing runs inside a nested event loop; `answered` gets the
// button that closed it (the user closing it with the window's close button counts as
// ShowMessage's closing answer). A question the program ends without the user's answer
// (MessageBoxes::endOpenQuestions, the application quitting) gets QMessageBox::NoButton. In test
// mode the box is recorded and answered at once, inside this call.
// `reword`, when given, sets the box's title and text again after a live language switch
// (MessageBoxes::rewordOpenBoxes); `stayOnTop` keeps it above the programs' other windows, so a
// window opened meanwhile does not hide an unanswered question.
void AskWithoutWaiting(QWidget *owner, const QString &title, QMessageBox::Icon icon, const QString &text,
                       QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                       std::function<void(QMessageBox::StandardButton)> answered,
                       std::function<void(QMessageBox &)> reword = {}, bool stayOnTop = false);

// A box about one key (its serial number) that does not wait, titled Tx(P_MSGTitle) with one OK
// button: the program's other windows and its tray icon keep taking input while it is open.
// `closed` runs once the box is closed, by the user or by MessageBoxes::closeBoxesAbout when the
// key goes. While a box with the same text about the same key is open, nothing is shown and
// the call returns false without calling `closed`. `reword` sets the box's text again after a
// live language switch (MessageBoxes::rewordOpenBoxes; the title follows by itself);
// `stayOnTop` keeps it above the programs' other windows. In test mode the box is recorded and
// closed at once, inside this call.
bool ShowKeyMessageWithoutWaiting(QWidget *owner, const QString &key, QMessageBox::Icon icon,
                                  const QString &text, std::function<void()> closed,
                                  std::function<void(QMessageBox &)> reword = {}, bool stayOnTop = false);

namespace MessageBoxes {

struct ShownBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
};

// Test mode: boxes are recorded instead of shown. Turning it off clears queue and record.
void setTestMode(bool on);

// Queues the answer of the next box in test mode. A box with no queued answer (or whose
// queued answer is not one of its buttons) is answered the way closing it would: No for a
// question, Cancel when it has Cancel, else its only or first button.
void setNextAnswer(QMessageBox::StandardButton answer);
// Answers still queued.
int pendingAnswers();

// Texts (and full records) of the boxes shown since the last call, oldest first.
QStringList takeShownTexts();
QList<ShownBox> takeShownBoxes();

// Closes every box that is open right now with the given button when it has that button
// (e.g. answering an open question with No when another program asks). Returns how many
// boxes it closed.
int answerOpenBoxes(QMessageBox::StandardButton answer);
// Ends every open question of AskWithoutWaiting without an answer: each one's callback gets
// QMessageBox::NoButton. Runs by itself when the application is asked to quit, before its
// windows close. Returns how many it ended.
int endOpenQuestions();
// Number of boxes open right now (nested boxes count each).
int openBoxCount();
// Closes the box opened last with its closing answer (No for a question); false when none is
// open.
bool answerLastOpenBox();
// Closes every open box about the key (ShowKeyMessage) with its closing answer; how many.
int closeBoxesAbout(const QString &key);
// The same for the boxes about the key that show exactly this text.
int closeBoxesAbout(const QString &key, const QString &text);
// After a live language switch: every open box takes the new button texts and the new message
// title; a box shown with a rewording function takes its new title and text too.
void rewordOpenBoxes();
// The titles and texts of the boxes open right now (tests).
QStringList openBoxTexts();

} // namespace MessageBoxes
