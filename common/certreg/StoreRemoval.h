// Taking registered certificates out of the user's NSS database and the Firefox profiles Firefox
// does not have open (profiles in use are recorded to follow once Firefox quits). Only entries
// of the registration record are ever removed: certificates a person imported or another
// provider registered stay, and so does the provider's module (except at start, when its library
// is gone).
#pragma once

#include "common/certreg/RegistrationOptions.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// Deletes the personal certificates registered for cspName (exact, case-sensitive) from the key
// with this serial number, and no other key's; the ROOT and CA certificates go too when no
// personal certificate of any key remains in a database. Returns 0 when the user's store was
// processed, nonzero when it cannot be opened or changed (the store layer's code).
int32_t RemoveKeyCerts(const QString &cspName, const QString &keySerial);

// Deletes every personal certificate registered for cspName, whichever key it came from (the
// monitor's end, and the re-registration of every plugged key). Returns as RemoveKeyCerts.
int32_t RemoveProviderCerts(const QString &cspName);

// The clean-up at the monitor's start, before the plugged keys are registered, of what an earlier
// run could not finish (a crash, a key pulled while the monitor was not running, a product
// removed): in the user's database and each Firefox profile not in use,
// - the personal certificates registered for options.cspName whose key is not among
//   pluggedSerials go (entries of earlier versions name no key and go too: the plugged keys are
//   registered again right after), with the ROOT and CA certificates when no personal one remains;
// - the module entry named options.cspName goes when its library file no longer exists, with a
//   line in the operation log.
// Returns 0, or the store layer's code when the user's database cannot be cleaned.
int32_t CleanStoresAtStart(const CertRegistrationOptions &options, const QStringList &pluggedSerials);

// Whether the user's NSS database loads a module named cspName (for the system check).
bool ProviderModuleInNssDb(const QString &cspName);
