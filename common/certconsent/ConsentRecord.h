// The user's answers about root certificates, remembered per fingerprint in RootConsent.ini of
// the per-user folder, so that a root is asked about once.
#pragma once

#include <QString>

// The remembered answer about a root: 1 trusted, 0 refused, -1 never answered (or no folder).
int RememberedRootConsent(const QString &userFolder, const QString &fingerprint);

// Remembers the answer; nothing without a folder or fingerprint.
void RecordRootConsent(const QString &userFolder, const QString &fingerprint, bool trusted);
