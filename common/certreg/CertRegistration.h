// Registration of a key's certificates in the user's certificate stores (root and intermediate
// certificates in ROOT and CA, end-entity certificates in the personal store bound to the
// provider), and the removal of every personal certificate bound to a provider.
//
// The stores are the user's NSS database (through the token library) and the NSS database of
// each Firefox profile that Firefox does not have open at the time (FirefoxProfileStores.h); a
// profile in use is recorded as waiting and follows the user's database once Firefox quits
// (OpenProfileFollower.h). A profile gets the authorities only: the key's own certificates reach
// it through the provider's module entry, as a copy in a profile's database keeps Firefox from
// logging in (CertRegistration.cpp says why). Each database that receives personal certificates,
// and each profile while a key with personal certificates is registered, loads the provider's
// PKCS#11 module, with the key's slot marked so that NSS lists its certificates without logging
// in and finds their private keys while the key is plugged in.
//
// A root becomes trusted only with the user's consent: registration never asks, it queues each
// root it has no remembered answer for (TakePendingRoots), and the program asks the user after
// registering (AnswerRootConsent; the monitor's dialog step is AskRootConsent in
// common/certconsent).
#pragma once

#include "common/gateway/TokenGateway.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

struct TAPPInfo;

// Offsets added to a failed personal-store addition's result, by key spec.
constexpr int32_t RegFailExchangeOffset = 10000;
constexpr int32_t RegFailSignatureOffset = 20000;

// How RegisterKeyCerts registers, besides which key.
struct CertRegistrationOptions
{
    QString cspName;         // provider name bound to personal certificates (CSPName)
    int32_t regCertMode = 0; // RegCertMode
    // The provider's PKCS#11 module (PKCS11Lib): each NSS database that receives personal
    // certificates loads it under the module name cspName. Empty: no module binding.
    QString moduleLibrary;
    // The per-user folder that remembers the user's answers about roots (RootConsent.ini).
    // Empty: answers are not remembered, so a root is asked about at every registration.
    QString userFolder;
};

// The options from the application information: CSPName, RegCertMode, PKCS11Lib (a relative
// path with a folder taken from the application folder) and the per-user folder of CfgPath.
CertRegistrationOptions RegistrationOptionsFor(const TAPPInfo &appInfo);

// Whether RegCertMode puts an end-entity certificate of this key spec and key algorithm into the
// personal store:
//   0: every one; 1: every one except ECC; 2: signature certificates except ECC; other: none.
bool RegCertModeRegisters(int32_t regCertMode, int32_t keySpec, int32_t keyAlgorithm);

// Registers the certificates of the key at keyIndex: lists its containers into info (as
// LoadContainers does), then for each container and key spec 1 then 2 reads the certificate and
// adds intermediates to CA (results ignored), end-entity certificates the mode allows to the
// personal store under cspName, and roots to ROOT when the user trusted them before; a root the
// user refused is skipped, and one never asked about is queued for consent unless every database
// already holds it. Returns 0, the failing result of the container list, or the first failed
// personal-store addition's result plus 10000 (exchange) or 20000 (signature); certificates
// added before a failure stay registered. The Firefox profiles and the module binding follow the
// user's database; their failures are not reported.
int32_t RegisterKeyCerts(int32_t keyIndex, TKeyInfo &info, const CertRegistrationOptions &options);
int32_t RegisterKeyCerts(int32_t keyIndex, TKeyInfo &info, const QString &cspName, int32_t regCertMode);
int32_t RegisterKeyCerts(int32_t keyIndex, const QString &cspName, int32_t regCertMode);
// With RegistrationOptionsFor(appInfo).
int32_t RegisterKeyCerts(int32_t keyIndex, const TAPPInfo &appInfo);

// When the last RegisterKeyCerts failed because the user's database could not be changed, that
// failure said on standard error and in the operation log with the database's path and the
// reason (read-only, not a database, no space, locked by another program, a dangling link).
// Whether that failure may pass by itself (another program's lock, a read-only database).
bool LastRegistrationFailureCanPass();

// After a failure that may pass (a database another program holds locked, or one that is
// read-only): registers the key at keyIndex again, without any box, after growing delays (about a
// minute in all) while the same key (by serial number) is still at that index, until one pass
// succeeds or fails for a reason that will not pass. Each try is written to the operation log;
// `registered` gets the key's serial number when a try succeeds. Does nothing when the last
// failure cannot pass or the key is being tried already. Needs a running event loop; nothing is
// scheduled once the tries are over.
void RetryRegistrationWhilePlugged(int32_t keyIndex, const TAPPInfo &appInfo,
                                   std::function<void(const QString &serial)> registered = {});

// The delays between those tries, in milliseconds (tests shorten them).
QList<int> RegistrationRetryDelays();
void SetRegistrationRetryDelays(const QList<int> &delaysMs);

// Deletes from the personal store of the user's database and of every Firefox profile not in use
// every certificate registered for cspName (exact, case-sensitive), whichever key it came from;
// certificates a person imported or another provider registered stay, and so does the provider's
// module. Returns 0 when the user's store was processed, nonzero when it cannot be opened or
// changed (the store layer's code).
int32_t RemoveKeyCertsFromStore(const QString &cspName);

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

// A root certificate waiting for the user's consent.
struct PendingRoot
{
    QByteArray der;
    QString fingerprint;             // SHA-256 of der, upper-case hexadecimal without separators
    CertRegistrationOptions options; // of the registration that met it
};

// The roots registrations queued since the last call, oldest first, each once; the queue is
// emptied.
QList<PendingRoot> TakePendingRoots();

// The remembered answer about a root: 1 trusted, 0 refused, -1 never answered (or no folder).
int RememberedRootConsent(const QString &userFolder, const QString &fingerprint);

// Records the user's answer about a root (in options.userFolder) and, when trusted, adds it as
// registration adds roots: to the user's database through the token library (trust CT,C,C) and
// to each Firefox profile not in use. Returns 0, or the library's result of adding it.
int32_t AnswerRootConsent(const PendingRoot &root, bool trusted);
