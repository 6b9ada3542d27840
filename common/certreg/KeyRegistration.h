// KeyRegistration: the registration of keys' certificates in the user's certificate stores, as
// one object its program owns (the monitor's effects). It reaches the keys and the token
// library's store functions only through the gateway it is given, so tests drive it over the
// fake gateway.
//
// The stores are the user's NSS database (through the token library) and the NSS database of
// each Firefox profile that Firefox does not have open at the time (FirefoxProfileStores.h); a
// profile in use is recorded as waiting and follows the user's database once Firefox quits
// (OpenProfileFollower.h). A profile gets the authorities only: the key's own certificates reach
// it through the provider's module entry (RegistrationPass.cpp says why). Each database that
// receives personal certificates loads the provider's PKCS#11 module, with the key's slot marked
// so that NSS lists its certificates without logging in.
//
// The jobs live in their own files: the pass (RegistrationPass.h), removal (StoreRemoval.h), the
// tries after a failure that may pass (RetrySchedule.h) and the user's answers about roots
// (common/certconsent/ConsentRecord.h). A root becomes trusted only with the user's consent:
// registration never asks, it queues each root it has no remembered answer for (pendingRoots),
// and the program asks the user afterwards (RootConsentQuestion in common/certconsent).
#pragma once

#include "common/certreg/PendingRoots.h"
#include "common/certreg/RegistrationOptions.h"
#include "common/certreg/RetrySchedule.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

class TokenGatewayApi;
struct TKeyInfo;

class KeyRegistration
{
public:
    explicit KeyRegistration(TokenGatewayApi &gateway);
    KeyRegistration(const KeyRegistration &) = delete;
    KeyRegistration &operator=(const KeyRegistration &) = delete;

    // Registers the certificates of the key at keyIndex (RunRegistrationPass; `containers`, when
    // given, receives the container list). Returns 0, the failing result of the container list,
    // or the first failed personal-store addition's result plus 10000 (exchange) or 20000
    // (signature).
    int32_t registerKey(int32_t keyIndex, const CertRegistrationOptions &options,
                        TKeyInfo *containers = nullptr);

    // Whether the last registerKey failed because the user's database could not be changed for a
    // cause that may pass by itself (another program's lock, a read-only database).
    bool lastFailureCanPass() const { return lastFailureCanPass_; }

    // After such a failure: registers the key at keyIndex again, without any box, after the
    // schedule's delays while the same key (by serial number) is still at that index, until one
    // pass succeeds or fails for a reason that will not pass. Each try is written to the
    // operation log; `registered` gets the key's serial number when a try succeeds. Does nothing
    // when the last failure cannot pass or the key is being tried already. Needs a running event
    // loop; the tries end with this object.
    void retryWhilePlugged(int32_t keyIndex, const CertRegistrationOptions &options,
                           std::function<void(const QString &serial)> registered = {});
    RetrySchedule &retries() { return retries_; }

    // The pulled key's certificates (StoreRemoval.h RemoveKeyCerts), every key's of the provider
    // (RemoveProviderCerts), and the start's clean-up (CleanStoresAtStart).
    int32_t removeKey(const QString &cspName, const QString &keySerial);
    int32_t removeProvider(const QString &cspName);
    int32_t cleanAtStart(const CertRegistrationOptions &options, const QStringList &pluggedSerials);

    // The roots registrations queued for the user's consent, oldest first, each once.
    PendingRoots &pendingRoots() { return pending_; }

    // Records the user's answer about a root (in its options' userFolder) and, when trusted, adds
    // it as registration adds roots. Returns 0, or the library's result of adding it.
    int32_t answerRoot(const PendingRoot &root, bool trusted);

private:
    TokenGatewayApi &gateway_;
    PendingRoots pending_;
    RetrySchedule retries_;
    bool lastFailureCanPass_ = false;
    QString lastKeySerial_;
};
