#include "common/certreg/StoreRemoval.h"

#include "common/certreg/FirefoxProfileStores.h"
#include "common/certreg/RecordNotices.h"
#include "common/config/OpLog.h"

#include "UserCertStore.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using EntryMatch = std::function<bool(const certstore::RegistrationEntry &)>;

// How removeEverywhere goes beyond removing the matching entries.
struct RemovalWay
{
    QString logFormat;           // a line per database that lost certificates: %1 count, %2 folder
    bool dropGoneModule = false; // the provider's module entry goes when its library is gone
    bool reportFailure = false;  // a failure of the user's database is said with its cause
};

// Removes the matching entries from the user's database and each free profile, in one session
// per database. The user's database's result.
int32_t removeEverywhere(const QString &cspName, const QString &moduleLibrary, const EntryMatch &match,
                         const RemovalWay &way)
{
    const std::string provider = cspName.toLocal8Bit().toStdString();
    CheckRegistrationRecord();
    // Open profiles are recorded to follow the user's database once Firefox quits.
    const FreeProfileStores profiles = OpenFreeProfileStores(cspName, moduleLibrary);
    std::vector<certstore::StoreOptions> databases{certstore::StoreOptions{}};
    for (const auto &profile : profiles)
        databases.push_back({profile.databaseDir(), {}});
    int32_t result = 0;
    for (const certstore::StoreOptions &where : databases) {
        certstore::StoreSession session(where);
        certstore::RemovalSummary summary;
        int32_t rc = session.removeWhere(match, &summary);
        if (const int32_t saved = session.commit(); rc == 0)
            rc = saved;
        if (!way.logFormat.isEmpty() && summary.removed + summary.anchorsRemoved > 0)
            WriteOpLog(way.logFormat.arg(summary.removed + summary.anchorsRemoved)
                           .arg(QString::fromStdString(session.databaseDir())));
        std::string library;
        if (way.dropGoneModule && !provider.empty() &&
            certstore::UserCertStore(where).removeModuleIfLibraryGone(provider, &library) == 0 &&
            !library.empty())
            WriteOpLog(QStringLiteral("store clean-up: module %1 removed from %2, its library %3 is gone")
                           .arg(cspName, QString::fromStdString(session.databaseDir()),
                                QString::fromStdString(library)));
        if (&where == &databases.front()) {
            result = rc;
            if (rc != 0 && way.reportFailure)
                ReportStoreFailure();
        }
    }
    LogRecordNotices();
    return result;
}

} // namespace

int32_t RemoveKeyCerts(const QString &cspName, const QString &keySerial)
{
    // Names are recorded as the 8-bit text the token library received.
    const std::string provider = cspName.toLocal8Bit().toStdString();
    const std::string serial = keySerial.toLocal8Bit().toStdString();
    if (serial.empty())
        return 0; // entries without a key are the start's clean-up
    return removeEverywhere(
        cspName, {}, [&](const certstore::RegistrationEntry &e) { return e.provider == provider && e.keySerial == serial; },
        RemovalWay{{}, false, true});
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
    return removeEverywhere(
        options.cspName, options.moduleLibrary,
        [&](const certstore::RegistrationEntry &e) {
            return e.provider == provider && (e.keySerial.empty() || plugged.count(e.keySerial) == 0);
        },
        RemovalWay{QStringLiteral("store clean-up: %1 certificate(s) of keys not plugged removed from %2"), true,
                   false});
}

bool ProviderModuleInNssDb(const QString &cspName)
{
    return !cspName.isEmpty() && certstore::UserCertStore().hasModule(cspName.toLocal8Bit().toStdString());
}
