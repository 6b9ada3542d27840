// The program's step after registering a key's certificates: the user decides about each root
// certificate the registration left waiting, as the platform asks before a root enters the
// user's trusted roots. Registration itself never asks (common/certreg); this step runs after
// it, so a question left open never holds up the key's own certificates.
#pragma once

#include <QByteArray>
#include <QString>

class QWidget;

// Asks about every root the registrations queued (TakePendingRoots), one question box each
// (title P_MSGTitle, question icon, Yes and No, No by default): Yes trusts the root and adds it,
// No or closing the box refuses it; both answers are remembered per fingerprint, so a root is
// asked about once. A root answered meanwhile follows its remembered answer without a box. Roots
// queued while a box is open are asked about in the same call; a call made while a box of this
// step is open (from a timer running inside it) returns 0 at once. Returns the number of boxes
// shown.
int AskRootConsent(QWidget *owner);

// The question for one root: subject, issuer, validity (UTC) and SHA-256 fingerprint.
QString RootConsentQuestion(const QByteArray &der, const QString &fingerprint);
