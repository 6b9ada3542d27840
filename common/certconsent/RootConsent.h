// The program's step after registering a key's certificates: the user decides about each root
// certificate the registration left waiting, as the platform asks before a root enters the
// user's trusted roots. Registration itself never asks (common/certreg); this step runs after
// it, so a question left open never holds up the key's own certificates.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class KeyRegistration;
class QWidget;

// The question step of one registration object: asks about the roots its registrations queued.
class RootConsentStep : public QObject
{
public:
    explicit RootConsentStep(KeyRegistration &registration, QObject *parent = nullptr);

    // Asks about every root the registrations queued (KeyRegistration::pendingRoots), one question at a time
    // (title RootConsentTitle, question icon, Yes and No, No by default): Yes trusts the root and
    // adds it, No or the user closing the box refuses it; both answers are remembered per
    // fingerprint, so a root is asked about once. Only the user's own answer is remembered: a
    // question the program ends (it quits, MessageBoxes::endOpenQuestions) records nothing, asks
    // no further root now (the roots still waiting are dropped), and its root is asked about again
    // at the next registration. A root
    // answered meanwhile follows its remembered answer without a box. The box is modeless and
    // nothing waits for it: the call returns once it is shown, and its answer asks about the rest,
    // roots queued meanwhile included. A call while a box of this step is open returns 0 at once.
    // The box has a title of its own, so the monitor's closing of its own questions (a key pulled
    // out, "Update") never answers it. In test mode every box is answered inside the call. Returns
    // the number of boxes this call showed.
    int ask(QWidget *owner);

private:
    KeyRegistration &registration_;
    bool asking_ = false; // a box of this step is open
};

// The title of the question box.
QString RootConsentTitle();

// The question for one root: subject, issuer, validity (UTC) and SHA-256 fingerprint.
QString RootConsentQuestion(const QByteArray &der, const QString &fingerprint);
