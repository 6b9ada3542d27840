/*
 * Runs registration passes for a key and keeps two results of the last one: whether its failure
 * may pass, and the key's serial number. retryWhilePlugged reads both, so it belongs right after
 * the registerKey call that failed; its tries go through registerKey again and refresh them. Roots
 * that a pass queues in pending_ come back through answerRoot once the user has decided. Removal
 * and the clean-up at start are handed straight to their own functions.
 */
#include "common/certreg/KeyRegistration.h"

#include "common/certconsent/ConsentRecord.h"
#include "common/certreg/RegistrationPass.h"
#include "common/certreg/StoreRemoval.h"
#include "common/config/OpLog.h"
#include "common/gateway/TokenGatewayApi.h"

#include <memory>

KeyRegistration::KeyRegistration(TokenGatewayApi &gateway) : gateway_(gateway) {}

int32_t KeyRegistration::registerKey(int32_t keyIndex, const CertRegistrationOptions &options,
                                     TKeyInfo *containers)
{
    // The record is large (the container names); keep it off the stack.
    std::unique_ptr<TKeyInfo> own;
    if (!containers) {
        own = std::make_unique<TKeyInfo>();
        containers = own.get();
    }
    const PassOutcome outcome = RunRegistrationPass(gateway_, keyIndex, options, pending_, *containers);
    lastFailureCanPass_ = outcome.failureCanPass;
    lastKeySerial_ = outcome.keySerial;
    return outcome.result;
}

void KeyRegistration::retryWhilePlugged(int32_t keyIndex, const CertRegistrationOptions &options,
                                        std::function<void(const QString &serial)> registered)
{
    // Copied, since each try runs registerKey, which overwrites lastKeySerial_; the tries must
    // stay tied to the key that failed. Without a serial number there would be nothing to
    // recognise that key by, so no tries are started.
    const QString serial = lastKeySerial_;
    if (!lastFailureCanPass_ || serial.isEmpty() || retries_.trying(serial))
        return;
    auto attempt = [this, keyIndex, options, serial](int tryNumber) {
        auto record = std::make_unique<TKeyInfo>();
        // The index alone does not identify a key: another one may sit there by now, and
        // registering it would report success under the wrong serial number.
        if (gateway_.token_get_info_ex(keyIndex, *record) != 0 ||
            QString::fromLocal8Bit(record->serialNumber) != serial) {
            WriteOpLog(
                QStringLiteral("certificate registration of key %1: key gone, no more tries").arg(serial));
            return RetrySchedule::Outcome::Over;
        }
        const int32_t rc = registerKey(keyIndex, options);
        WriteOpLog(QStringLiteral("certificate registration of key %1: try %2 rtn=%3")
                       .arg(serial)
                       .arg(tryNumber)
                       .arg(rc));
        if (rc == 0)
            return RetrySchedule::Outcome::Registered;
        // registerKey has just set this flag, so it speaks of the current try and not of the
        // failure that started the series.
        return lastFailureCanPass_ ? RetrySchedule::Outcome::Again : RetrySchedule::Outcome::Over;
    };
    retries_.start(serial, attempt, [registered = std::move(registered), serial] {
        if (registered)
            registered(serial);
    });
}

int32_t KeyRegistration::removeKey(const QString &cspName, const QString &keySerial)
{
    return RemoveKeyCerts(cspName, keySerial);
}

int32_t KeyRegistration::removeProvider(const QString &cspName)
{
    return RemoveProviderCerts(cspName);
}

int32_t KeyRegistration::cleanAtStart(const CertRegistrationOptions &options,
                                      const QStringList &pluggedSerials)
{
    return CleanStoresAtStart(options, pluggedSerials);
}

int32_t KeyRegistration::answerRoot(const PendingRoot &root, bool trusted)
{
    RecordRootConsent(root.options.userFolder, root.fingerprint, trusted);
    // A refusal ends here with 0, its answer already passed on for recording; a root without bytes
    // leaves nothing to add.
    if (!trusted || root.der.isEmpty())
        return 0;
    return AddTrustedRoot(gateway_, root);
}
