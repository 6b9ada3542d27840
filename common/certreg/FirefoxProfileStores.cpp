/*
 * Sorts the scanned Firefox profiles into those that can be written now and those that must wait.
 * A free profile yields a store plus the hold that keeps its lock, both kept in the returned set;
 * one whose lock is not obtained goes to AddPendingProfile with the user's own database as its
 * source. Databases from the second scan are added without a hold, so the set can contain more
 * stores than holds.
 */
#include "common/certreg/FirefoxProfileStores.h"

#include "common/config/OpLog.h"

#include "ProfileFollow.h"

#include <QFile>

FreeProfileStores OpenFreeProfileStores(const QString &provider, const QString &library)
{
    FreeProfileStores stores;
    const certstore::FirefoxProfileScan scan = certstore::ScanFirefoxProfiles();
    for (const std::string &skipped : scan.skipped)
        WriteOpLog(QStringLiteral("Firefox profile skipped: ") + QString::fromStdString(skipped));
    const std::string source = certstore::UserCertStore().databaseDir();
    for (const std::string &dir : scan.dirs) {
        certstore::FirefoxProfileHold hold(dir);
        if (hold.held()) {
            stores.emplace_back(certstore::StoreOptions{dir, {}});
            // Moved into the set because the local hold ends with this iteration, and the lock has
            // to last until the caller has written.
            stores.holds.push_back(std::move(hold));
            continue;
        }
        const QString name = QFile::decodeName(dir.c_str());
        // Waiting work needs a source database to follow and a provider to belong to; lacking
        // either, the profile is passed over without a log line.
        if (source.empty() || provider.isEmpty())
            continue;
        const int32_t rc = certstore::AddPendingProfile(
            {dir, source, provider.toLocal8Bit().toStdString(), QFile::encodeName(library).toStdString()});
        WriteOpLog(
            rc == 0
                ? QStringLiteral("Firefox profile %1 is open: it is brought up to date when Firefox quits")
                      .arg(name)
                : QStringLiteral("Firefox profile %1 is open and cannot be recorded as waiting (code %2)")
                      .arg(name)
                      .arg(rc));
    }
    // The databases of snap and flatpak Chromium have no profile lock: NSS shares them with a
    // running Chromium.
    const certstore::FirefoxProfileScan others = certstore::ScanOtherNssDatabases();
    for (const std::string &skipped : others.skipped)
        WriteOpLog(QStringLiteral("NSS database skipped: ") + QString::fromStdString(skipped));
    for (const std::string &dir : others.dirs)
        stores.emplace_back(certstore::StoreOptions{dir, {}});
    return stores;
}
