#include "common/certreg/CertRegistration.h"

#include "common/certreg/FirefoxProfileStores.h"
#include "common/certreg/RecordNotices.h"
#include "common/config/APPInfoAPI.h"
#include "common/config/OpLog.h"
#include "common/config/UserConfigInfoAPI.h"
#include "common/gateway/StoreOperations.h"
#include "platform/ini/IniFile.h"

#include "StoreDiagnosis.h"
#include "UserCertStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QPair>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

namespace {

constexpr const char *kConsentFile = "RootConsent.ini";
constexpr const char *kConsentSection = "RootConsent";

QList<PendingRoot> &pendingQueue()
{
    static QList<PendingRoot> queue;
    return queue;
}

QString fingerprintOf(const uint8_t *der, uint32_t length)
{
    const QByteArray bytes(reinterpret_cast<const char *>(der), static_cast<qsizetype>(length));
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toUpper());
}

// Adds a root the user trusted to the user's database (through the token library) and the free
// profiles; the library's result.
int32_t addTrustedRoot(const uint8_t *der, uint32_t length, std::vector<certstore::UserCertStore> &profiles)
{
    const int32_t rc = TokenGateway::helper_add_root_cert_to_store(QStringLiteral("ROOT"), der, length);
    for (auto &profile : profiles)
        profile.add(certstore::StoreName::Root, der, length);
    return rc;
}

void queueRoot(const QByteArray &der, const QString &fingerprint, const CertRegistrationOptions &options)
{
    for (const PendingRoot &p : pendingQueue()) {
        if (p.fingerprint == fingerprint)
            return;
    }
    pendingQueue().append({der, fingerprint, options});
}

// The module entry marks the certificates of the key's slot public, so that browsers list them
// without logging in and ask for the PIN only when one is used.
void bindModule(const CertRegistrationOptions &options, std::vector<certstore::UserCertStore> &profiles,
                const std::vector<uint64_t> &slotIds)
{
    if (options.moduleLibrary.isEmpty() || options.cspName.isEmpty())
        return;
    const std::string name = options.cspName.toLocal8Bit().toStdString();
    const std::string library = QFile::encodeName(options.moduleLibrary).toStdString();
    certstore::UserCertStore().ensureModule(name, library, nullptr, slotIds);
    for (auto &profile : profiles)
        profile.ensureModule(name, library, nullptr, slotIds);
    // A database that also loads p11-kit-proxy would reach the key a second time through it, in a
    // slot not marked public: the proxy is kept from serving the module while the key is
    // registered.
    bool written = false;
    certstore::UserCertStore().keepProxyFromModule(name, library, &written);
    for (auto &profile : profiles) {
        if (!written)
            profile.keepProxyFromModule(name, library, &written);
    }
    if (written)
        WriteOpLog(QStringLiteral("p11-kit-proxy kept from serving %1 while its keys are registered")
                       .arg(options.moduleLibrary));
}

// A certificate a registration pass adds to the free Firefox profiles: an authority. The key's
// own certificates reach a profile through the module entry alone (its slot's certificates are
// public, so NSS lists them while the key is plugged). A copy in the profile's own database keeps
// Firefox from logging in: NSS keeps one object per certificate and looks for its private key
// only in the database it met the certificate in first, which with a copy is often the
// profile's, which holds no key; Firefox then finds no key for the certificate it picked and
// sends none.
struct ProfileAddition
{
    certstore::StoreName store;
    QByteArray der;
};

// Takes out of a profile the copies of personal certificates an earlier version registered
// there for the provider (with them the authorities, as a removal does; the pass adds those
// again).
void dropPersonalCopies(certstore::UserCertStore &profile, const std::string &provider)
{
    std::vector<certstore::RegistrationEntry> entries;
    if (profile.registrations(entries) != certstore::StoreOk)
        return;
    if (std::any_of(entries.begin(), entries.end(), [&](const certstore::RegistrationEntry &e) {
            return e.store == certstore::StoreName::My && e.provider == provider;
        }))
        profile.removeProvider(provider);
}

// What one registration pass of a key still has to do when it ends, however it ends: close the
// token library's series on the user's database, then add the pass's certificates to each free
// profile (one session each: the record is held by one database at a time), bind the module and
// queue the roots nobody answered for yet.
struct PassEnd
{
    explicit PassEnd(const CertRegistrationOptions &o) : options(o) {}
    PassEnd(const PassEnd &) = delete;
    PassEnd &operator=(const PassEnd &) = delete;

    const CertRegistrationOptions &options;
    std::string keySerial;
    bool seriesOpen = false;
    bool personalRegistered = false;
    std::vector<uint64_t> slotIds;                // the key's slot, for the module entry
    std::vector<ProfileAddition> profileWork;     // in the pass's order
    QList<QPair<QByteArray, QString>> unanswered; // roots without an answer: der, fingerprint

    ~PassEnd()
    {
        if (seriesOpen)
            TokenGateway::helper_store_end();
        // Every profile is looked at once: free ones are held with Firefox's lock while they are
        // written, open ones are recorded to follow once Firefox quits.
        auto profiles = OpenFreeProfileStores(options.cspName, options.moduleLibrary);
        const std::string provider = options.cspName.toLocal8Bit().toStdString();
        for (auto &profile : profiles) {
            dropPersonalCopies(profile, provider);
            if (profileWork.empty())
                continue;
            certstore::StoreSession session(certstore::StoreOptions{profile.databaseDir(), {}}, keySerial);
            for (const ProfileAddition &a : profileWork)
                session.add(a.store, reinterpret_cast<const uint8_t *>(a.der.constData()),
                            static_cast<std::size_t>(a.der.size()));
        }
        if (personalRegistered || !unanswered.isEmpty()) {
            if (personalRegistered)
                bindModule(options, profiles, slotIds);
            for (const auto &[der, fingerprint] : unanswered) {
                // A database that holds the root already (the user's own trust, or an earlier
                // registration) needs nothing.
                const auto *bytes = reinterpret_cast<const uint8_t *>(der.constData());
                const auto size = static_cast<std::size_t>(der.size());
                bool needed = !certstore::UserCertStore().holds(bytes, size);
                for (const auto &profile : profiles)
                    needed = needed || !profile.holds(bytes, size);
                if (needed)
                    queueRoot(der, fingerprint, options);
            }
        }
        LogRecordNotices();
    }
};

struct LastFailure
{
    bool canPass = false;
    QString keySerial;
};

LastFailure &lastFailure()
{
    static LastFailure last;
    return last;
}

// Says why the database could not be changed, when its files tell.
certstore::StoreDiagnosis reportStoreFailure(const certstore::StoreOptions &where)
{
    const certstore::StoreDiagnosis d = certstore::DiagnoseStore(where);
    if (d.fault == certstore::StoreFault::None)
        return d;
    const QString text = QStringLiteral("certificate store %1: %2")
                             .arg(QString::fromStdString(d.path), QString::fromStdString(d.reason));
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    WriteOpLog(text);
    return d;
}

QList<int> &retryDelays()
{
    // About a minute in all.
    static QList<int> delays{1000, 2000, 4000, 8000, 16000, 29000};
    return delays;
}

// Keys (by serial number) with a retry under way.
QSet<QString> &retrying()
{
    static QSet<QString> keys;
    return keys;
}

void retryStep(int32_t keyIndex, QString serial, TAPPInfo appInfo, int step,
               std::function<void(const QString &)> registered)
{
    if (step >= retryDelays().size()) {
        retrying().remove(serial);
        WriteOpLog(QStringLiteral("certificate registration of key %1: given up").arg(serial));
        return;
    }
    QTimer::singleShot(retryDelays().at(step), qApp, [=] {
        auto record = std::make_unique<TKeyInfo>();
        if (TokenGateway::token_get_info_ex(keyIndex, *record) != 0 ||
            QString::fromLocal8Bit(record->serialNumber) != serial) {
            retrying().remove(serial);
            WriteOpLog(
                QStringLiteral("certificate registration of key %1: key gone, no more tries").arg(serial));
            return;
        }
        const int32_t rc = RegisterKeyCerts(keyIndex, appInfo);
        WriteOpLog(QStringLiteral("certificate registration of key %1: try %2 rtn=%3")
                       .arg(serial)
                       .arg(step + 1)
                       .arg(rc));
        if (rc == 0 || !lastFailure().canPass) {
            retrying().remove(serial);
            if (rc == 0 && registered)
                registered(serial);
            return;
        }
        retryStep(keyIndex, serial, appInfo, step + 1, registered);
    });
}

} // namespace

CertRegistrationOptions RegistrationOptionsFor(const TAPPInfo &appInfo)
{
    CertRegistrationOptions options;
    options.cspName = appInfo.CSPName;
    options.regCertMode = appInfo.RegCertMode;
    options.moduleLibrary = appInfo.PKCS11Lib;
    // A path with a folder but relative is taken from the application folder, as NSS programs
    // run from anywhere; a bare file name is searched by the loader as the token library does.
    if (options.moduleLibrary.contains(QLatin1Char('/')) && QDir::isRelativePath(options.moduleLibrary))
        options.moduleLibrary =
            QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(options.moduleLibrary);
    options.userFolder = BuildUserFolder(appInfo.CfgPath);
    return options;
}

bool RegCertModeRegisters(int32_t regCertMode, int32_t keySpec, int32_t keyAlgorithm)
{
    const bool ecc = keyAlgorithm == KeyAlgorithmECC;
    switch (regCertMode) {
    case 0:
        return true;
    case 1:
        return !ecc;
    case 2:
        return keySpec == KeySpecSignature && !ecc;
    default:
        return false;
    }
}

int32_t RegisterKeyCerts(int32_t keyIndex, TKeyInfo &info, const CertRegistrationOptions &options)
{
    lastFailure() = {};
    CheckRegistrationRecord();
    if (const int32_t rc = TokenGateway::LoadContainers(keyIndex, info); rc != 0)
        return rc;

    // The key's serial number goes with every entry, so that entries of a key that is no longer
    // plugged can be told apart later (after a crash).
    QString keySerial;
    {
        auto record = std::make_unique<TKeyInfo>();
        if (TokenGateway::token_get_info_ex(keyIndex, *record) == 0)
            keySerial = QString::fromLocal8Bit(record->serialNumber);
    }
    const std::string serial = keySerial.toLocal8Bit().toStdString();
    lastFailure().keySerial = keySerial;
    std::vector<uint64_t> slotIds;
    if (uint64_t slot = 0;
        !options.moduleLibrary.isEmpty() && TokenGateway::token_get_slot_id(keyIndex, slot) == 0)
        slotIds.push_back(slot);

    const QString &cspName = options.cspName;
    PassEnd end(options);
    end.keySerial = serial;
    end.slotIds = slotIds;
    // The user's database is opened by the token library once for the whole pass, at its first
    // addition.
    auto openSeries = [&] {
        if (!end.seriesOpen)
            end.seriesOpen = TokenGateway::helper_store_begin(keySerial) == 0;
    };
    auto addToProfiles = [&](certstore::StoreName store, const TKeyCertInfo &rec) {
        end.profileWork.push_back({store, QByteArray(reinterpret_cast<const char *>(rec.certificate),
                                                     static_cast<qsizetype>(rec.certificateLength))});
    };

    // The certificate record is 16 KiB; keep it off the stack.
    auto rec = std::make_unique<TKeyCertInfo>();
    for (int32_t i = 0; i < info.containerCount && i < TKeyInfo::MaxContainers; ++i) {
        const QString container = QString::fromLocal8Bit(info.containerNames[i]);
        for (const int32_t keySpec : {KeySpecExchange, KeySpecSignature}) {
            *rec = TKeyCertInfo{};
            if (TokenGateway::ReadCertInfo(keyIndex, container, keySpec, *rec) != 0)
                continue; // no certificate of this key spec, or unreadable
            switch (rec->kind) {
            case CertKindRoot: {
                // Trusted only with the user's consent, remembered per certificate.
                const QString fingerprint = fingerprintOf(rec->certificate, rec->certificateLength);
                const int answer = RememberedRootConsent(options.userFolder, fingerprint);
                if (answer == 1) {
                    openSeries();
                    TokenGateway::helper_add_root_cert_to_store(QStringLiteral("ROOT"), rec->certificate,
                                                                rec->certificateLength);
                    addToProfiles(certstore::StoreName::Root, *rec);
                } else if (answer < 0) {
                    end.unanswered.append({QByteArray(reinterpret_cast<const char *>(rec->certificate),
                                                      static_cast<qsizetype>(rec->certificateLength)),
                                           fingerprint});
                }
                break;
            }
            case CertKindIntermediate:
                openSeries();
                TokenGateway::helper_add_root_cert_to_store(QStringLiteral("CA"), rec->certificate,
                                                            rec->certificateLength);
                addToProfiles(certstore::StoreName::Ca, *rec);
                break;
            case CertKindEndEntity: {
                // The key algorithm of the container's public key decides. When the query fails,
                // the value the certificate read left in the record stands (RSA when none).
                int32_t algorithm = rec->keyAlgorithm;
                int32_t bits = rec->keyBits;
                uint8_t keyBlob[256] = {};
                uint32_t keyLength = sizeof keyBlob;
                TokenGateway::container_get_pubkey(keyIndex, container, keySpec, &algorithm, &bits, keyBlob,
                                                   &keyLength);
                if (!RegCertModeRegisters(options.regCertMode, keySpec, algorithm))
                    break;
                openSeries();
                const int32_t rc = TokenGateway::container_addcert_to_store(
                    container, cspName, keySpec, rec->certificateLength, rec->certificate);
                if (rc != 0) {
                    lastFailure().canPass = reportStoreFailure({}).canPass();
                    // Added in 32 bits with wrap-around, so a code near the top of the range
                    // cannot overflow.
                    const int32_t offset =
                        keySpec == KeySpecExchange ? RegFailExchangeOffset : RegFailSignatureOffset;
                    return static_cast<int32_t>(static_cast<uint32_t>(rc) + static_cast<uint32_t>(offset));
                }
                end.personalRegistered = true;
                break;
            }
            default:
                break; // an unknown kind is skipped
            }
        }
    }
    return 0;
}

int32_t RegisterKeyCerts(int32_t keyIndex, TKeyInfo &info, const QString &cspName, int32_t regCertMode)
{
    CertRegistrationOptions options;
    options.cspName = cspName;
    options.regCertMode = regCertMode;
    return RegisterKeyCerts(keyIndex, info, options);
}

int32_t RegisterKeyCerts(int32_t keyIndex, const QString &cspName, int32_t regCertMode)
{
    auto info = std::make_unique<TKeyInfo>();
    return RegisterKeyCerts(keyIndex, *info, cspName, regCertMode);
}

int32_t RegisterKeyCerts(int32_t keyIndex, const TAPPInfo &appInfo)
{
    auto info = std::make_unique<TKeyInfo>();
    return RegisterKeyCerts(keyIndex, *info, RegistrationOptionsFor(appInfo));
}

int32_t RemoveKeyCertsFromStore(const QString &cspName)
{
    // The provider name is recorded as the 8-bit text the token library received.
    const std::string provider = cspName.toLocal8Bit().toStdString();
    CheckRegistrationRecord();
    for (auto &profile : OpenFreeProfileStores(cspName, {}))
        profile.removeProvider(provider);
    certstore::UserCertStore store;
    const int32_t rc = store.removeProvider(provider);
    if (rc != 0)
        reportStoreFailure({});
    LogRecordNotices();
    return rc;
}

bool LastRegistrationFailureCanPass()
{
    return lastFailure().canPass;
}

void RetryRegistrationWhilePlugged(int32_t keyIndex, const TAPPInfo &appInfo,
                                   std::function<void(const QString &serial)> registered)
{
    const QString serial = lastFailure().keySerial;
    if (!lastFailure().canPass || serial.isEmpty() || retrying().contains(serial))
        return;
    retrying().insert(serial);
    retryStep(keyIndex, serial, appInfo, 0, std::move(registered));
}

QList<int> RegistrationRetryDelays()
{
    return retryDelays();
}

void SetRegistrationRetryDelays(const QList<int> &delaysMs)
{
    retryDelays() = delaysMs;
}

int32_t CleanStoresAtStart(const CertRegistrationOptions &options, const QStringList &pluggedSerials)
{
    const std::string provider = options.cspName.toLocal8Bit().toStdString();
    std::set<std::string> plugged;
    for (const QString &serial : pluggedSerials)
        plugged.insert(serial.toLocal8Bit().toStdString());
    auto absent = [&](const certstore::RegistrationEntry &e) {
        return e.provider == provider && (e.keySerial.empty() || plugged.count(e.keySerial) == 0);
    };

    CheckRegistrationRecord();
    // Open profiles are recorded to follow the user's database once Firefox quits.
    const FreeProfileStores profiles = OpenFreeProfileStores(options.cspName, options.moduleLibrary);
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
        if (!provider.empty() &&
            certstore::UserCertStore(where).removeModuleIfLibraryGone(provider, &library) == 0 &&
            !library.empty())
            WriteOpLog(QStringLiteral("store clean-up: module %1 removed from %2, its library %3 is gone")
                           .arg(options.cspName, QString::fromStdString(session.databaseDir()),
                                QString::fromStdString(library)));
        if (&where == &databases.front())
            result = rc;
    }
    LogRecordNotices();
    return result;
}

bool ProviderModuleInNssDb(const QString &cspName)
{
    return !cspName.isEmpty() && certstore::UserCertStore().hasModule(cspName.toLocal8Bit().toStdString());
}

QList<PendingRoot> TakePendingRoots()
{
    QList<PendingRoot> out;
    out.swap(pendingQueue());
    return out;
}

int RememberedRootConsent(const QString &userFolder, const QString &fingerprint)
{
    if (userFolder.isEmpty() || fingerprint.isEmpty())
        return -1;
    const int answer = IniReadInteger(QDir(userFolder).filePath(QLatin1String(kConsentFile)),
                                      QLatin1String(kConsentSection), fingerprint, -1);
    return answer == 0 || answer == 1 ? answer : -1;
}

int32_t AnswerRootConsent(const PendingRoot &root, bool trusted)
{
    if (!root.options.userFolder.isEmpty() && !root.fingerprint.isEmpty()) {
        IniFile file(QDir(root.options.userFolder).filePath(QLatin1String(kConsentFile)));
        if (file.setInteger(QLatin1String(kConsentSection), root.fingerprint, trusted ? 1 : 0))
            file.save();
    }
    if (!trusted || root.der.isEmpty())
        return 0;
    auto profiles = OpenFreeProfileStores(root.options.cspName, root.options.moduleLibrary);
    return addTrustedRoot(reinterpret_cast<const uint8_t *>(root.der.constData()),
                          static_cast<uint32_t>(root.der.size()), profiles);
}
