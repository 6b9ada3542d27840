/*
 * Takes registered certificates out of the user's database and the Firefox profiles that are free,
 * by matching entries of the registration record with the 8-bit form of the provider name and key
 * serials. The removals call CheckRegistrationRecord before they open a store and LogRecordNotices
 * after the last change. Only the user's database decides the code they return; results from the
 * profiles are dropped.
 */
#include "common/certreg/StoreRemoval.h"

#include "common/certreg/FirefoxProfileStores.h"
#include "common/certreg/RecordNotices.h"
#include "common/config/OpLog.h"

#include "UserCertStore.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using EntryMatch = std::function<bool(const certstore::RegistrationEntry &)>;

} // namespace

int32_t RemoveKeyCerts(const QString &cspName, const QString &keySerial)
{
    // Names are recorded as the 8-bit text the token library received.
    const std::string provider = cspName.toLocal8Bit().toStdString();
    const std::string serial = keySerial.toLocal8Bit().toStdString();
    if (serial.empty())
        return 0; // entries without a key are the start's clean-up
    // Both fields must match, so entries of the same key under another provider name stay.
    const EntryMatch ofTheKey = [&](const certstore::RegistrationEntry &e) {
        return e.provider == provider && e.keySerial == serial;
    };
    CheckRegistrationRecord();
    // Open profiles are recorded to follow the user's database once Firefox quits.
    const FreeProfileStores profiles = OpenFreeProfileStores(cspName, {});
    certstore::StoreSession session;
    int32_t result = session.removeWhere(ofTheKey);
    // The commit runs even after a failed removal, and the first nonzero code is kept: 5 then 7
    // gives 5, while 0 then 7 gives 7.
    if (const int32_t saved = session.commit(); result == 0)
        result = saved;
    if (result != 0)
        ReportStoreFailure();
    // A profile holds the authorities alone (no personal certificate to count), which the keys
    // still plugged need too: they go with the last key's certificates in the user's database.
    std::vector<certstore::RegistrationEntry> left;
    // Read after the commit, so the entries just removed no longer count. A personal entry of
    // whatever provider or key is enough to keep the authorities in the profiles.
    const bool personalLeft =
        certstore::UserCertStore().registrations(left) == certstore::StoreOk &&
        std::any_of(left.begin(), left.end(), [](const certstore::RegistrationEntry &e) {
            return e.store == certstore::StoreName::My;
        });
    if (!personalLeft) {
        for (const auto &profile : profiles) {
            certstore::StoreSession profileSession(certstore::StoreOptions{profile.databaseDir(), {}});
            profileSession.removeWhere(ofTheKey);
            profileSession.commit();
        }
    }
    LogRecordNotices();
    return result;
}

int32_t RemoveProviderCerts(const QString &cspName)
{
    // The provider name is recorded as the 8-bit text the token library received.
    const std::string provider = cspName.toLocal8Bit().toStdString();
    CheckRegistrationRecord();
    for (auto &profile : OpenFreeProfileStores(cspName, {}))
        profile.removeProvider(provider);
    certstore::UserCertStore store;
    const int32_t rc = store.removeProvider(provider);
    if (rc != 0)
        ReportStoreFailure();
    LogRecordNotices();
    return rc;
}

int32_t CleanStoresAtStart(const CertRegistrationOptions &options, const QStringList &pluggedSerials)
{
    const std::string provider = options.cspName.toLocal8Bit().toStdString();
    std::set<std::string> plugged;
    for (const QString &serial : pluggedSerials)
        plugged.insert(serial.toLocal8Bit().toStdString());
    // With key A plugged, this provider's entries for key B and those with an empty serial match,
    // while A's entries and those of other providers do not.
    auto absent = [&](const certstore::RegistrationEntry &e) {
        return e.provider == provider && (e.keySerial.empty() || plugged.count(e.keySerial) == 0);
    };

    CheckRegistrationRecord();
    // Open profiles are recorded to follow the user's database once Firefox quits.
    const FreeProfileStores profiles = OpenFreeProfileStores(options.cspName, options.moduleLibrary);
    // The default options stand for the user's database and must stay first, because the loop
    // takes its result from the front element.
    std::vector<certstore::StoreOptions> databases{certstore::StoreOptions{}};
    for (const auto &profile : profiles)
        databases.push_back({profile.databaseDir(), {}});
    int32_t result = 0;
    for (const certstore::StoreOptions &where : databases) {
        certstore::StoreSession session(where);
        certstore::RemovalSummary summary;
        int32_t rc = session.removeWhere(absent, &summary);
        if (const int32_t saved = session.commit(); rc == 0)
            rc = saved;
        if (summary.removed + summary.anchorsRemoved > 0)
            WriteOpLog(QStringLiteral("store clean-up: %1 certificate(s) of keys not plugged removed from %2")
                           .arg(summary.removed + summary.anchorsRemoved)
                           .arg(QString::fromStdString(session.databaseDir())));
        std::string library;
        // An empty provider names no module, so the check is skipped. The log line needs a library
        // path as well as a zero result, because the message names that path.
        if (!provider.empty() &&
            certstore::UserCertStore(where).removeModuleIfLibraryGone(provider, &library) == 0 &&
            !library.empty())
            WriteOpLog(QStringLiteral("store clean-up: module %1 removed from %2, its library %3 is gone")
                           .arg(options.cspName, QString::fromStdString(session.databaseDir()),
                                QString::fromStdString(library)));
        // The comparison is by address, so the loop variable has to stay a reference; a copy would
        // never equal the front element and result would stay 0.
        if (&where == &databases.front())
            result = rc;
    }
    LogRecordNotices();
    return result;
}

// An empty name is answered with false before a store object is made.
bool ProviderModuleInNssDb(const QString &cspName)
{
    return !cspName.isEmpty() && certstore::UserCertStore().hasModule(cspName.toLocal8Bit().toStdString());
}
