/*
 * Builds every message box, blocking or modeless, and keeps the open ones in shared lists so that
 * other code can find, close or reword them while they wait. Blocking calls meet in showBox, which
 * runs a nested event loop; the two modeless functions return at once and finish their work in a
 * handler on the box's finished signal. Both ways list a box before it is shown and take it off
 * the list once it is done. In test mode no box is built: recordedAnswer logs the request and
 * picks the reply. The shared state has no lock, so calls belong on the GUI thread.
 */
#include "common/ui/MessageBoxes.h"
#include "common/ui/InterfaceFont.h"

#include "common/texts/InterfaceTexts.h"
#include "common/ui/Accessibility.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QList>
#include <QPointer>

namespace {

bool g_testMode = false;
QList<QMessageBox::StandardButton> g_answers;
QList<MessageBoxes::ShownBox> g_shown;
// Guarded pointers, because a listed box may be a local of showBox or a heap object that deletes
// itself. Entries turn null when their box dies, so readers check each one before using it.
QList<QPointer<QMessageBox>> g_open;
// Rewording of the open boxes that were given one, by box.
QHash<const QMessageBox *, std::function<void(QMessageBox &)>> g_reword;
// Marks boxes titled from the text table. AskWithoutWaiting leaves it unset because its caller
// supplies the title, which rewordOpenBoxes must then not overwrite.
constexpr char kTitleFromTable[] = "titleFromTable";
// The open questions of AskWithoutWaiting.
QList<QPointer<QMessageBox>> g_questions;
// Set on a question the program ends: its answer is no answer.
constexpr const char *kEndedProperty = "tokenEndedWithoutAnswer";

// Ends the open questions when the application is asked to quit. Quitting closes every window
// first, and a question closed that way would count as the user's closing answer.
class QuitWatcher : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Quit && watched == QCoreApplication::instance())
            MessageBoxes::endOpenQuestions();
        // False lets the quit event go on to the application; true would swallow it and stop the
        // program from quitting.
        return false;
    }
};

void watchForQuit()
{
    // The watcher is a child of the application object and goes with it. The guarded pointer then
    // becomes null, so a later application object gets a new watcher, while repeated calls under
    // the same one install nothing twice.
    static QPointer<QuitWatcher> watcher;
    if (watcher || !QCoreApplication::instance())
        return;
    watcher = new QuitWatcher(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(watcher);
}

// The answer a box gets when it is closed without choosing.
QMessageBox::StandardButton closingAnswer(QMessageBox::StandardButtons buttons)
{
    if (buttons.testFlag(QMessageBox::No))
        return QMessageBox::No;
    if (buttons.testFlag(QMessageBox::Cancel))
        return QMessageBox::Cancel;
    // Standard buttons are single bits, so doubling b visits them from the lowest value up. Save |
    // Discard has neither No nor Cancel and yields Save, the lower bit. The order is that of the
    // enum values, not of the buttons on screen.
    for (int b = QMessageBox::FirstButton; b <= QMessageBox::LastButton; b <<= 1) {
        if (buttons.testFlag(static_cast<QMessageBox::StandardButton>(b)))
            return static_cast<QMessageBox::StandardButton>(b);
    }
    return QMessageBox::Ok;
}

// A button text from the table, unless the loaded language left it blank.
void labelButton(QMessageBox &box, QMessageBox::StandardButton which, TextKey key)
{
    // Null when the box lacks this button, which lets prepareBox try all four labels on any box.
    QAbstractButton *b = box.button(which);
    const QString &text = Tx(key);
    if (b && !text.trimmed().isEmpty()) {
        b->setText(text);
        // Read as the text without its keyboard hint ("是(&Y)" -> "是").
        b->setAccessibleName(a11y::SpokenText(text));
    }
}

// Test mode: records the box and takes its answer from the queue.
QMessageBox::StandardButton recordedAnswer(const QString &title, QMessageBox::Icon icon, const QString &text,
                                           QMessageBox::StandardButtons buttons)
{
    g_shown.append(MessageBoxes::ShownBox{title, text, icon, buttons});
    if (!g_answers.isEmpty()) {
        // The queued answer is used up even when the box has no such button. With Yes queued, a
        // box with only OK returns Ok, and the next box no longer finds that Yes.
        const QMessageBox::StandardButton answer = g_answers.takeFirst();
        if (buttons.testFlag(answer))
            return answer;
    }
    return closingAnswer(buttons);
}

// Runs before a box is first shown and again on open boxes after a language switch, so it has to
// stay repeatable. NoButton leaves the current default button alone.
void prepareBox(QMessageBox &box, QMessageBox::StandardButton defaultButton)
{
    ApplyInterfaceFont(&box);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    labelButton(box, QMessageBox::Ok, TextKey::C_Btn_Confirm);
    labelButton(box, QMessageBox::Cancel, TextKey::C_Btn_Cancel);
    labelButton(box, QMessageBox::Yes, TextKey::Btn_Yes);
    labelButton(box, QMessageBox::No, TextKey::Btn_No);
    // A screen reader on the focused button hears the button, not the row that holds it (an
    // unnamed "panel"); the icon only repeats what the text says.
    if (auto *row = box.findChild<QDialogButtonBox *>())
        a11y::MarkLayoutOnly(row);
    if (auto *icon = box.findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label")))
        a11y::MarkDecorative(icon);
}

// Turns a dialog result into one of the box's buttons. Rejected is 0 and matches no button of a
// non-empty set, so for Yes | No it becomes No through closingAnswer.
QMessageBox::StandardButton resultButton(int result, QMessageBox::StandardButtons buttons)
{
    const auto answer = static_cast<QMessageBox::StandardButton>(result);
    return buttons.testFlag(answer) ? answer : closingAnswer(buttons);
}

// The key a box is about (ShowKeyMessage); empty for the others.
constexpr const char *kKeyProperty = "tokenKeySerial";

QString keyOf(const QMessageBox &box)
{
    return box.property(kKeyProperty).toString();
}

// Whether a box with that text about that key is open.
bool keyBoxOpen(const QString &key, const QString &text)
{
    for (const QPointer<QMessageBox> &box : std::as_const(g_open)) {
        // A finished box is hidden but can still be listed while its exec() unwinds; the
        // visibility check keeps it from suppressing a new message.
        if (box && box->isVisible() && keyOf(*box) == key && box->text() == text)
            return true;
    }
    return false;
}

QMessageBox::StandardButton showBox(QWidget *owner, const QString &key, QMessageBox::Icon icon,
                                    const QString &text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton)
{
    // From here on the set is never empty, which resultButton relies on to tell a real button from
    // the result 0.
    if (buttons == QMessageBox::NoButton)
        buttons = QMessageBox::Ok;
    const QString title = Tx(TextKey::P_MSGTitle);
    if (g_testMode)
        return recordedAnswer(title, icon, text, buttons);
    QMessageBox box(icon, title, text, buttons, owner);
    prepareBox(box, defaultButton);
    if (!key.isEmpty())
        box.setProperty(kKeyProperty, key);
    box.setProperty(kTitleFromTable, true);
    // Listed before exec(), since code running inside the nested loop can reach this box only
    // through the list.
    g_open.append(QPointer<QMessageBox>(&box));
    const int result = box.exec();
    // The box is a local, so its entry goes before the function returns; the second call sweeps
    // out entries whose boxes have died.
    g_open.removeAll(QPointer<QMessageBox>(&box));
    g_open.removeAll(QPointer<QMessageBox>());
    return resultButton(result, buttons);
}

} // namespace

QMessageBox::StandardButton ShowMessage(QWidget *owner, QMessageBox::Icon icon, const QString &text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton)
{
    return showBox(owner, QString(), icon, text, buttons, defaultButton);
}

QMessageBox::StandardButton ShowKeyMessage(QWidget *owner, const QString &key, QMessageBox::Icon icon,
                                           const QString &text, QMessageBox::StandardButtons buttons)
{
    if (buttons == QMessageBox::NoButton)
        buttons = QMessageBox::Ok;
    // A duplicate is answered without being shown, and in test mode without being recorded or
    // using up a queued answer.
    if (!key.isEmpty() && keyBoxOpen(key, text))
        return closingAnswer(buttons);
    return showBox(owner, key, icon, text, buttons, QMessageBox::NoButton);
}

void AskWithoutWaiting(QWidget *owner, const QString &title, QMessageBox::Icon icon, const QString &text,
                       QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                       std::function<void(QMessageBox::StandardButton)> answered,
                       std::function<void(QMessageBox &)> reword, bool stayOnTop)
{
    if (buttons == QMessageBox::NoButton)
        buttons = QMessageBox::Ok;
    if (g_testMode) {
        // The callback runs before this function returns, so the caller's state must be ready for
        // it beforehand. It is called unchecked here and in the handler below, so it must not be
        // empty.
        answered(recordedAnswer(title, icon, text, buttons));
        return;
    }
    watchForQuit();
    auto *box = new QMessageBox(icon, title, text, buttons, owner);
    prepareBox(*box, defaultButton);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Set before show(), because changing window flags hides a window that is already visible.
    if (stayOnTop)
        box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    g_open.append(QPointer<QMessageBox>(box));
    if (reword)
        g_reword.insert(box, std::move(reword));
    // Covers a box deleted without finishing, for instance together with its owner. The pointer
    // serves only as a hash key here, as the box is already being destroyed.
    QObject::connect(box, &QObject::destroyed, [box] { g_reword.remove(box); });
    g_questions.append(QPointer<QMessageBox>(box));
    // The lists are cleared before the callback runs, so a callback that opens another box or
    // counts the open ones no longer meets this one.
    QObject::connect(box, &QDialog::finished, box,
                     [box, buttons, answered = std::move(answered)](int result) {
                         g_open.removeAll(QPointer<QMessageBox>(box));
                         g_open.removeAll(QPointer<QMessageBox>());
                         g_reword.remove(box);
                         g_questions.removeAll(QPointer<QMessageBox>(box));
                         g_questions.removeAll(QPointer<QMessageBox>());
                         answered(box->property(kEndedProperty).toBool() ? QMessageBox::NoButton
                                                                         : resultButton(result, buttons));
                     });
    box->show();
    box->raise();
    box->activateWindow();
}

bool ShowKeyMessageWithoutWaiting(QWidget *owner, const QString &key, QMessageBox::Icon icon,
                                  const QString &text, std::function<void()> closed,
                                  std::function<void(QMessageBox &)> reword, bool stayOnTop)
{
    if (!key.isEmpty() && keyBoxOpen(key, text))
        return false;
    const QString title = Tx(TextKey::P_MSGTitle);
    if (g_testMode) {
        // The result is dropped because OK is the only button, but a queued answer is still used
        // up.
        recordedAnswer(title, icon, text, QMessageBox::Ok);
        if (closed)
            closed();
        return true;
    }
    auto *box = new QMessageBox(icon, title, text, QMessageBox::Ok, owner);
    prepareBox(*box, QMessageBox::Ok);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (stayOnTop)
        box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (!key.isEmpty())
        box->setProperty(kKeyProperty, key);
    box->setProperty(kTitleFromTable, true);
    // Not added to g_questions: quitting does not end this box as an unanswered question, and its
    // follow-up runs however it is closed.
    g_open.append(QPointer<QMessageBox>(box));
    if (reword)
        g_reword.insert(box, std::move(reword));
    QObject::connect(box, &QObject::destroyed, [box] { g_reword.remove(box); });
    QObject::connect(box, &QDialog::finished, box, [box, closed = std::move(closed)](int) {
        g_open.removeAll(QPointer<QMessageBox>(box));
        g_open.removeAll(QPointer<QMessageBox>());
        g_reword.remove(box);
        // A box nobody waits for may have no follow-up (closed empty).
        if (closed)
            closed();
    });
    box->show();
    box->raise();
    box->activateWindow();
    return true;
}

void ShowInformation(QWidget *owner, const QString &text)
{
    ShowMessage(owner, QMessageBox::Information, text, QMessageBox::Ok);
}

bool AskYesNo(QWidget *owner, const QString &text)
{
    // Enter picks Yes, the default button, while closing the box without choosing counts as No and
    // gives false.
    return ShowMessage(owner, QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No,
                       QMessageBox::Yes) == QMessageBox::Yes;
}

namespace MessageBoxes {

void setTestMode(bool on)
{
    g_testMode = on;
    // Cleared on turning the mode on as well, so answers have to be queued after this call.
    g_answers.clear();
    g_shown.clear();
}

void setNextAnswer(QMessageBox::StandardButton answer)
{
    g_answers.append(answer);
}

int pendingAnswers()
{
    return static_cast<int>(g_answers.size());
}

QStringList takeShownTexts()
{
    QStringList texts;
    for (const ShownBox &b : std::as_const(g_shown))
        texts.append(b.text);
    // The record is shared with takeShownBoxes: whichever is called first empties it for both.
    g_shown.clear();
    return texts;
}

QList<ShownBox> takeShownBoxes()
{
    QList<ShownBox> boxes;
    boxes.swap(g_shown);
    return boxes;
}

int answerOpenBoxes(QMessageBox::StandardButton answer)
{
    int closed = 0;
    // Iterates over a copy because done() runs the finished handlers, which remove entries from
    // g_open. The guarded pointers also reveal boxes that a callback deleted meanwhile.
    const QList<QPointer<QMessageBox>> open = g_open;
    for (const QPointer<QMessageBox> &box : open) {
        if (box && box->standardButtons().testFlag(answer)) {
            box->done(answer);
            ++closed;
        }
    }
    return closed;
}

bool answerLastOpenBox()
{
    for (qsizetype i = g_open.size() - 1; i >= 0; --i) {
        const QPointer<QMessageBox> box = g_open[i];
        // A box already answered stays listed until its loop returns.
        if (box && box->isVisible()) {
            box->done(closingAnswer(box->standardButtons()));
            return true;
        }
    }
    return false;
}

int closeBoxesAbout(const QString &key)
{
    // An empty text stands for any text in the overload below.
    return closeBoxesAbout(key, QString());
}

int closeBoxesAbout(const QString &key, const QString &text)
{
    // Boxes without a key report an empty one, so an empty key would match and close all the
    // ordinary messages.
    if (key.isEmpty())
        return 0;
    int closed = 0;
    const QList<QPointer<QMessageBox>> open = g_open;
    for (const QPointer<QMessageBox> &box : open) {
        if (box && box->isVisible() && keyOf(*box) == key && (text.isEmpty() || box->text() == text)) {
            box->done(closingAnswer(box->standardButtons()));
            ++closed;
        }
    }
    return closed;
}

int endOpenQuestions()
{
    int ended = 0;
    const QList<QPointer<QMessageBox>> open = g_questions;
    for (const QPointer<QMessageBox> &box : open) {
        if (!box || box->property(kEndedProperty).toBool())
            continue;
        // Set before done(), whose finished handler reads it to report NoButton; otherwise
        // Rejected would be turned into the closing answer.
        box->setProperty(kEndedProperty, true);
        box->done(QDialog::Rejected);
        ++ended;
    }
    return ended;
}

int openBoxCount()
{
    int n = 0;
    for (const QPointer<QMessageBox> &box : std::as_const(g_open))
        n += box ? 1 : 0;
    return n;
}

void rewordOpenBoxes()
{
    const QList<QPointer<QMessageBox>> open = g_open;
    for (const QPointer<QMessageBox> &box : open) {
        if (!box)
            continue;
        prepareBox(*box, QMessageBox::NoButton);
        if (box->property(kTitleFromTable).toBool())
            box->setWindowTitle(Tx(TextKey::P_MSGTitle));
        // Runs after the table title is set, so a rewording function has the last word on title
        // and text.
        const auto it = g_reword.constFind(box.data());
        if (it != g_reword.constEnd())
            it.value()(*box);
    }
}

QStringList openBoxTexts()
{
    QStringList texts;
    for (const QPointer<QMessageBox> &box : std::as_const(g_open)) {
        // Adds two entries per box, title then text, so box i (from 0) is at 2*i and 2*i + 1.
        if (box)
            texts << box->windowTitle() << box->text();
    }
    return texts;
}

} // namespace MessageBoxes
