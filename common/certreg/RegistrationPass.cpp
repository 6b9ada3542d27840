#include "common/certreg/RegistrationPass.h"

#include "common/certconsent/ConsentRecord.h"
#include "common/certreg/FirefoxProfileStores.h"
#include "common/certreg/RecordNotices.h"
#include "common/config/OpLog.h"
#include "common/gateway/TokenGatewayApi.h"

#include "UserCertStore.h"
#include "X509Certificate.h"

#include <QCryptographicHash>
#include <QFile>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

QString fingerprintOf(const QByteArray &der)
{
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex().toUpper());
}

const uint8_t *bytesOf(const QByteArray &der)
{
    return reinterpret_cast<const uint8_t *>(der.constData());
}

// The certificate kind (CertKindEndEntity, CertKindRoot, CertKindIntermediate) of a DER
// certificate, read here once; -1 when the bytes are no certificate the token library would
// describe (no serial number, unreadable validity), which the pass skips as it skips an
// unreadable one.
int32_t certificateKind(const QByteArray &der)
{
    const x509::Certificate cert = x509::Certificate::fromDer(bytesOf(der), static_cast<size_t>(der.size()));
    if (!cert.valid() || cert.serialHex().empty() || !cert.notBefore().valid || !cert.notAfter().valid)
        return -1;
    // isCa also counts v1 self-signed certificates, which act as roots.
    if (!cert.isCa())
        return CertKindEndEntity;
    return cert.selfSigned() ? CertKindRoot : CertKindIntermediate;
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
    PassEnd(TokenGatewayApi &g, const CertRegistrationOptions &o, PendingRoots &p)
        : gateway(g), options(o), pending(p)
    {}
    PassEnd(const PassEnd &) = delete;
    PassEnd &operator=(const PassEnd &) = delete;

    TokenGatewayApi &gateway;
    const CertRegistrationOptions &options;
    PendingRoots &pending;
    std::string keySerial;
    bool seriesOpen = false;
    bool personalRegistered = false;
    std::vector<uint64_t> slotIds;            // the key's slot, for the module entry
    std::vector<ProfileAddition> profileWork; // in the pass's order
    QList<PendingRoot> unanswered;            // roots without an answer

    ~PassEnd()
    {
        if (seriesOpen)
            gateway.helper_store_end();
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
                session.add(a.store, bytesOf(a.der), static_cast<std::size_t>(a.der.size()));
        }
        if (personalRegistered)
            bindModule(options, profiles, slotIds);
        for (PendingRoot &root : unanswered) {
            // A database that holds the root already (the user's own trust, or an earlier
            // registration) needs nothing.
            const auto size = static_cast<std::size_t>(root.der.size());
            bool needed = !certstore::UserCertStore().holds(bytesOf(root.der), size);
            for (const auto &profile : profiles)
                needed = needed || !profile.holds(bytesOf(root.der), size);
            if (needed)
                pending.add(std::move(root));
        }
        LogRecordNotices();
    }
};

} // namespace

PassOutcome RunRegistrationPass(TokenGatewayApi &gateway, int32_t keyIndex,
                                const CertRegistrationOptions &options, PendingRoots &pending,
                                TKeyInfo &containers)
{
    PassOutcome outcome;
    CheckRegistrationRecord();
    if (const int32_t rc = gateway.LoadContainers(keyIndex, containers); rc != 0) {
        outcome.result = rc;
        return outcome;
    }

    // The key's serial number goes with every entry, so that entries of a key that is no longer
    // plugged can be told apart later (after a crash), and a pulled key's entries removed alone.
    {
        auto record = std::make_unique<TKeyInfo>();
        if (gateway.token_get_info_ex(keyIndex, *record) == 0)
            outcome.keySerial = QString::fromLocal8Bit(record->serialNumber);
    }
    PassEnd end(gateway, options, pending);
    end.keySerial = outcome.keySerial.toLocal8Bit().toStdString();
    if (uint64_t slot = 0; !options.moduleLibrary.isEmpty() && gateway.token_get_slot_id(keyIndex, slot) == 0)
        end.slotIds.push_back(slot);

    // The user's database is opened by the token library once for the whole pass, at its first
    // addition.
    auto openSeries = [&] {
        if (!end.seriesOpen)
            end.seriesOpen = gateway.helper_store_begin(outcome.keySerial) == 0;
    };

    // Each certificate is read once into this buffer; its bytes go to the store as read, where
    // NSS parses them for the one time it must.
    QByteArray der;
    for (int32_t i = 0; i < containers.containerCount && i < TKeyInfo::MaxContainers; ++i) {
        const QString container = QString::fromLocal8Bit(containers.containerNames[i]);
        for (const int32_t keySpec : {KeySpecExchange, KeySpecSignature}) {
            der.resize(TKeyCertInfo::CertificateCapacity);
            auto length = static_cast<uint32_t>(der.size());
            if (gateway.container_get_cert(keyIndex, container, keySpec,
                                           reinterpret_cast<uint8_t *>(der.data()), &length) != 0 ||
                length == 0 || length > TKeyCertInfo::CertificateCapacity)
                continue; // no certificate of this key spec, or unreadable
            der.resize(static_cast<qsizetype>(length));
            switch (certificateKind(der)) {
            case CertKindRoot: {
                // Trusted only with the user's consent, remembered per certificate.
                const QString fingerprint = fingerprintOf(der);
                const int answer = RememberedRootConsent(options.userFolder, fingerprint);
                if (answer == 1) {
                    openSeries();
                    gateway.helper_add_root_cert_to_store(QStringLiteral("ROOT"), bytesOf(der), length);
                    end.profileWork.push_back({certstore::StoreName::Root, der});
                } else if (answer < 0) {
                    end.unanswered.append({der, fingerprint, options});
                }
                break;
            }
            case CertKindIntermediate:
                openSeries();
                gateway.helper_add_root_cert_to_store(QStringLiteral("CA"), bytesOf(der), length);
                end.profileWork.push_back({certstore::StoreName::Ca, der});
                break;
            case CertKindEndEntity: {
                // The key algorithm of the container's public key decides; when the query fails,
                // the key counts as RSA.
                int32_t algorithm = KeyAlgorithmRSA;
                int32_t bits = 0;
                uint8_t keyBlob[256] = {};
                uint32_t keyLength = sizeof keyBlob;
                gateway.container_get_pubkey(keyIndex, container, keySpec, &algorithm, &bits, keyBlob,
                                             &keyLength);
                if (!RegCertModeRegisters(options.regCertMode, keySpec, algorithm))
                    break;
                openSeries();
                const int32_t rc = gateway.container_addcert_to_store(container, options.cspName, keySpec,
                                                                      length, bytesOf(der));
                if (rc != 0) {
                    outcome.failureCanPass = ReportStoreFailure().canPass();
                    // Added in 32 bits with wrap-around, so a code near the top of the range
                    // cannot overflow.
                    const int32_t offset =
                        keySpec == KeySpecExchange ? RegFailExchangeOffset : RegFailSignatureOffset;
                    outcome.result =
                        static_cast<int32_t>(static_cast<uint32_t>(rc) + static_cast<uint32_t>(offset));
                    return outcome;
                }
                end.personalRegistered = true;
                break;
            }
            default:
                break; // not a certificate the pass knows
            }
        }
    }
    return outcome;
}

int32_t AddTrustedRoot(TokenGatewayApi &gateway, const PendingRoot &root)
{
    auto profiles = OpenFreeProfileStores(root.options.cspName, root.options.moduleLibrary);
    const int32_t rc = gateway.helper_add_root_cert_to_store(QStringLiteral("ROOT"), bytesOf(root.der),
                                                             static_cast<uint32_t>(root.der.size()));
    for (auto &profile : profiles)
        profile.add(certstore::StoreName::Root, bytesOf(root.der), static_cast<std::size_t>(root.der.size()));
    return rc;
}
