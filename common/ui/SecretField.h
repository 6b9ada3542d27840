// What assistive technology gets of a field that takes a secret (PIN, PUK, response code): what a
// sighted user sees there, one mask character per character typed, and never a character of the
// secret itself.
//
// Two parts keep the secret off the accessibility bus:
//  - the field's accessible object reads its text, its value and every text range as masks, so a
//    screen reader can say "star" and count;
//  - every accessibility event a masked line edit sends passes a guard that replaces the text it
//    carries with masks (Qt's own events carry the clear text). A field that edits its text in
//    several steps (PinEdit) keeps its own steps quiet and announces the change as a whole.
#pragma once

#include <QChar>
#include <functional>

class QAccessibleEvent;
class QLineEdit;
class QObject;

namespace a11y {

// Makes edit a secret field for assistive technology (call it once the edit is masked, in its
// constructor) and installs the guard.
void ProtectSecretField(QLineEdit *edit);
// Installs the guard over every accessibility event once. Done by ProtectSecretField; call it
// before a masked field is built to be sure no event of its construction passes unguarded.
void GuardSecretFields();
bool IsSecretField(const QObject *object);

// The character the field shows for each typed one.
QChar MaskCharacter(const QLineEdit *edit);

// Announces an edit of a secret field: `removed` characters gone at position, then `inserted`
// characters put there, both as masks, the cursor at cursor afterwards.
void AnnounceSecretEdit(QLineEdit *edit, int position, int removed, int inserted, int cursor);

// While one lives, the text events the field sends of its own are dropped: the field is in the
// middle of an edit it announces itself.
class QuietSecretField
{
public:
    explicit QuietSecretField(const QLineEdit *edit);
    ~QuietSecretField();
    QuietSecretField(const QuietSecretField &) = delete;
    QuietSecretField &operator=(const QuietSecretField &) = delete;

private:
    const QLineEdit *edit_;
};

// Sends an event of the programs' own to assistive technology, through the guard; nothing when
// none listens (and no test's sink does).
void Notify(QAccessibleEvent *event);

// Tests: the events that pass the guard (and the fields' own announcements) go to sink instead
// of the platform's bridge, also while no assistive technology listens. An empty sink ends that.
void SetEventSinkForTest(std::function<void(QAccessibleEvent *)> sink);
// Tests: runs the guard over an event as the accessibility framework does for a listener.
void GuardEventForTest(QAccessibleEvent *event);

} // namespace a11y
