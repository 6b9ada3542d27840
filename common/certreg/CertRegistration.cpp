#include "common/certreg/CertRegistration.h"

#include "common/config/APPInfoAPI.h"
#include "platform/ini/IniFile.h"
#include "common/config/UserConfigInfoAPI.h"
#include "common/certreg/FirefoxProfileStores.h"
#include "common/gateway/StoreOperations.h"

#include "UserCertStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <memory>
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

void addToProfiles(std::vector<certstore::UserCertStore> &profiles, certstore::StoreName store,
                   const uint8_t *der, uint32_t length, const certstore::KeyBinding &binding = {})
{
    for (auto &profile : profiles)
        profile.add(store, der, length, binding);
}

// Adds a root the user trusted to the user's database (through the token library) and the free
// profiles; the library's result.
int32_t addTrustedRoot(const uint8_t *der, uint32_t length, std::vector<certstore::UserCertStore> &profiles)
{
    const int32_t rc = TokenGateway::helper_add_root_cert_to_store(QStringLiteral("ROOT"), der, length);
    addToProfiles(profiles, certstore::StoreName::Root, der, length);
    return rc;
}

void queueRoot(const uint8_t *der, uint32_t length, const QString &fingerprint,
               const CertRegistrationOptions &options)
{
    for (const PendingRoot &p : pendingQueue()) {
        if (p.fingerprint == fingerprint)
            return;
    }
    pendingQueue().append({QByteArray(reinterpret_cast<const char *>(der), static_cast<qsizetype>(length)),
                           fingerprint, options});
}

void bindModule(const CertRegistrationOptions &options, std::vector<certstore::UserCertStore> &profiles)
{
    if (options.moduleLibrary.isEmpty() || options.cspName.isEmpty())
        return;
    const std::string name = options.cspName.toLocal8Bit().toStdString();
    const std::string library = QFile::encodeName(options.moduleLibrary).toStdString();
    certstore::UserCertStore().ensureModule(name, library);
    for (auto &profile : profiles)
        profile.ensureModule(name, library);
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
    if (const int32_t rc = TokenGateway::LoadContainers(keyIndex, info); rc != 0)
        return rc;

    const QString &cspName = options.cspName;
    const QByteArray csp = cspName.toLocal8Bit();
    auto profiles = OpenFreeProfileStores(cspName, options.moduleLibrary);
    bool personalRegistered = false;
    // The module goes in after the certificates, also when a later addition fails.
    struct BindOnExit
    {
        const CertRegistrationOptions &options;
        std::vector<certstore::UserCertStore> &profiles;
        const bool &bind;
        ~BindOnExit()
        {
            if (bind)
                bindModule(options, profiles);
        }
    } bindOnExit{options, profiles, personalRegistered};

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
                    addTrustedRoot(rec->certificate, rec->certificateLength, profiles);
                } else if (answer < 0) {
                    // A database that holds the root already (the user's own trust, or an
                    // earlier registration) needs nothing.
                    bool needed = !certstore::UserCertStore().holds(rec->certificate, rec->certificateLength);
                    for (const auto &profile : profiles)
                        needed = needed || !profile.holds(rec->certificate, rec->certificateLength);
                    if (needed)
                        queueRoot(rec->certificate, rec->certificateLength, fingerprint, options);
                }
                break;
            }
            case CertKindIntermediate:
                TokenGateway::helper_add_root_cert_to_store(QStringLiteral("CA"), rec->certificate,
                                                            rec->certificateLength);
                addToProfiles(profiles, certstore::StoreName::Ca, rec->certificate, rec->certificateLength);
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
                const int32_t rc = TokenGateway::container_addcert_to_store(
                    container, cspName, keySpec, rec->certificateLength, rec->certificate);
                if (rc != 0) {
                    // Added in 32 bits with wrap-around, so a code near the top of the range
                    // cannot overflow.
                    const int32_t offset =
                        keySpec == KeySpecExchange ? RegFailExchangeOffset : RegFailSignatureOffset;
                    return static_cast<int32_t>(static_cast<uint32_t>(rc) + static_cast<uint32_t>(offset));
                }
                personalRegistered = true;
                addToProfiles(profiles, certstore::StoreName::My, rec->certificate, rec->certificateLength,
                              {info.containerNames[i].toStdString(), csp.toStdString(), keySpec});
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
    for (auto &profile : OpenFreeProfileStores(cspName, {}))
        profile.removeProvider(provider);
    certstore::UserCertStore store;
    return store.removeProvider(provider);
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
