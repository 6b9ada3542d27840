#include "UserCertStore.h"

#include "NssModuleDb.h"
#include "NssUserDb.h"

#include <algorithm>
#include <cert.h>
#include <certdb.h>
#include <map>
#include <memory>
#include <mutex>
#include <pk11pub.h>
#include <prerror.h>
#include <secerr.h>
#include <sechash.h>
#include <unistd.h>

namespace certstore {
namespace {

constexpr std::size_t kMaxCertificateLength = 1024 * 1024;

// NSS contexts and the user database slot are process-wide NSS state; one operation at a time.
std::mutex &storeMutex()
{
    static std::mutex m;
    return m;
}

std::string digestOf(const unsigned char *data, unsigned int length)
{
    unsigned char hash[32];
    if (PK11_HashBuf(SEC_OID_SHA256, hash, data, static_cast<PRInt32>(length)) != SECSuccess)
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : hash) {
        out += hex[b >> 4];
        out += hex[b & 0xf];
    }
    return out;
}

struct NssFree
{
    void operator()(char *p) const { PORT_Free(p); }
};

std::string cleanNickname(std::string text)
{
    // A colon separates the token name from the label in NSS nicknames; control characters
    // would garble certutil's listing.
    for (char &c : text) {
        if (c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '-';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Subject common name, else organisation, else the whole subject name.
std::string baseNickname(CERTCertificate *cert)
{
    std::unique_ptr<char, NssFree> cn(CERT_GetCommonName(&cert->subject));
    if (cn && *cn)
        return cleanNickname(cn.get());
    std::unique_ptr<char, NssFree> org(CERT_GetOrgName(&cert->subject));
    if (org && *org)
        return cleanNickname(org.get());
    if (cert->subjectName && *cert->subjectName)
        return cleanNickname(cert->subjectName);
    return "Certificate";
}

class CertList
{
public:
    explicit CertList(PK11SlotInfo *slot) : list_(PK11_ListCertsInSlot(slot)) {}
    ~CertList()
    {
        if (list_)
            CERT_DestroyCertList(list_);
    }
    CertList(const CertList &) = delete;
    CertList &operator=(const CertList &) = delete;

    template <typename F> void forEach(F &&f) const
    {
        if (!list_)
            return;
        for (CERTCertListNode *n = CERT_LIST_HEAD(list_); !CERT_LIST_END(n, list_); n = CERT_LIST_NEXT(n))
            f(n->cert);
    }

private:
    CERTCertList *list_;
};

// NSS expects certificates with one subject to share one nickname; otherwise the name is the
// subject's common name, numbered " #2", " #3", ... when a different subject already uses it.
std::string chooseNickname(const NssUserDb &db, CERTCertificate *cert)
{
    const std::string prefix = db.nicknamePrefix();
    std::map<std::string, std::vector<SECItem *>> used;
    std::string sameSubject;
    CertList list(db.slot());
    list.forEach([&](CERTCertificate *c) {
        if (!c->nickname)
            return;
        std::string label = c->nickname;
        if (!prefix.empty() && label.starts_with(prefix))
            label.erase(0, prefix.size());
        if (sameSubject.empty() && SECITEM_ItemsAreEqual(&c->derSubject, &cert->derSubject))
            sameSubject = label;
        used[label].push_back(&c->derSubject);
    });
    if (!sameSubject.empty())
        return sameSubject;
    const std::string base = baseNickname(cert);
    std::string candidate = base;
    for (int n = 2; used.count(candidate) != 0; ++n)
        candidate = base + " #" + std::to_string(n);
    return candidate;
}

int32_t writeFailure()
{
    return PR_GetError() == SEC_ERROR_READ_ONLY ? StoreReadOnly : StoreWriteFailed;
}

bool deleteFromDb(CERTCertificate *cert)
{
    return SEC_DeletePermCertificate(cert) == SECSuccess;
}

} // namespace

std::string CertificateDigest(const uint8_t *der, std::size_t length)
{
    if (!der || length == 0 || length > kMaxCertificateLength)
        return {};
    std::lock_guard lock(storeMutex());
    NssContext ctx;
    if (!ctx.ok())
        return {};
    return digestOf(der, static_cast<unsigned int>(length));
}

UserCertStore::UserCertStore(StoreOptions options) : options_(std::move(options)) {}

std::string UserCertStore::databaseDir() const
{
    ResolvedLocation loc;
    return ResolveLocation(options_, loc) == StoreOk ? loc.databaseDir : std::string();
}

int32_t UserCertStore::add(StoreName store, const uint8_t *der, std::size_t length, const KeyBinding &binding)
{
    if (!der || length == 0 || length > kMaxCertificateLength)
        return StoreBadArgument;
    if (store == StoreName::My && binding.keySpec != 1 && binding.keySpec != 2)
        return StoreBadArgument;

    std::lock_guard lock(storeMutex());
    ResolvedLocation loc;
    if (const int32_t rc = ResolveLocation(options_, loc); rc != StoreOk)
        return rc;

    NssContext ctx;
    if (!ctx.ok())
        return StoreInternalError;
    NssCert cert = ParseCertificate(der, length);
    if (!cert)
        return StoreBadCertificate;
    const std::string digest = digestOf(der, static_cast<unsigned int>(length));
    if (digest.empty())
        return StoreInternalError;

    if (const int32_t rc = EnsureRecordDir(loc); rc != StoreOk)
        return rc;
    RegistrationRecord record(loc.recordDir);
    if (const int32_t rc = record.lockAndLoad(); rc != StoreOk)
        return rc;

    if (const int32_t rc = EnsureDatabaseDir(loc); rc != StoreOk)
        return rc;
    NssUserDb db;
    if (const int32_t rc = db.open(loc.databaseDir); rc != StoreOk)
        return rc;

    auto &entries = record.entries();
    const auto previous = entries;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const RegistrationEntry &e) {
        return e.databaseDir == loc.databaseDir && e.digest == digest;
    });

    RegistrationEntry entry;
    entry.store = store;
    entry.digest = digest;
    entry.databaseDir = loc.databaseDir;
    if (store == StoreName::My) {
        entry.provider = binding.provider;
        entry.keySpec = binding.keySpec;
        entry.container = binding.container;
    }

    SECItem item{siDERCertBuffer, const_cast<unsigned char *>(der), static_cast<unsigned int>(length)};
    NssCert present(PK11_FindCertFromDERCertItem(db.slot(), &item, nullptr));
    // NSS finds certificates by issuer and serial number: a different certificate with the same
    // pair is a clash that NSS would refuse to import, not "already there".
    if (present && !SECITEM_ItemsAreEqual(&present.get()->derCert, &item))
        return StoreWriteFailed;
    if (present) {
        // Already there. An entry of our own is re-bound to the key now registering it (the
        // latest registration owns a certificate, as a store property would be replaced);
        // a certificate without an entry belongs to the user and stays exactly as it is.
        if (it != entries.end() && it->store == StoreName::My && store == StoreName::My && *it != entry) {
            *it = entry;
            return record.save();
        }
        return StoreOk;
    }

    // Record first, then import: if the process dies in between, the record holds an entry
    // whose certificate is missing, which removal simply drops; the other order could leave a
    // certificate that nobody would ever remove.
    if (it != entries.end())
        *it = entry;
    else
        entries.push_back(entry);
    if (record.save() != StoreOk)
        return StoreRecordFailed;

    auto restoreRecord = [&] {
        entries = previous;
        record.save();
    };

    const std::string nickname = chooseNickname(db, cert.get());
    if (PK11_ImportDERCert(db.slot(), &item, CK_INVALID_HANDLE, const_cast<char *>(nickname.c_str()),
                           PR_FALSE) != SECSuccess) {
        const int32_t rc = writeFailure();
        restoreRecord();
        return rc;
    }
    if (store == StoreName::Root) {
        CERTCertTrust trust{};
        NssCert stored(PK11_FindCertFromDERCertItem(db.slot(), &item, nullptr));
        if (!stored || CERT_DecodeTrustString(&trust, "CT,C,C") != SECSuccess ||
            CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), stored.get(), &trust) != SECSuccess) {
            const int32_t rc = writeFailure();
            if (stored)
                deleteFromDb(stored.get());
            restoreRecord();
            return rc;
        }
    }
    return StoreOk;
}

int32_t UserCertStore::removeProvider(std::string_view provider, RemovalSummary *summary)
{
    RemovalSummary local;
    RemovalSummary &sum = summary ? *summary : local;
    sum = {};

    std::lock_guard lock(storeMutex());
    ResolvedLocation loc;
    if (const int32_t rc = ResolveLocation(options_, loc); rc != StoreOk)
        return rc;
    NssContext ctx;
    if (!ctx.ok())
        return StoreInternalError;

    if (const int32_t rc = EnsureRecordDir(loc); rc != StoreOk)
        return rc;
    RegistrationRecord record(loc.recordDir);
    if (const int32_t rc = record.lockAndLoad(); rc != StoreOk)
        return rc;
    auto &entries = record.entries();

    NssUserDb db;
    const bool dbExists = NssUserDb::Exists(loc.databaseDir);
    if (dbExists) {
        if (const int32_t rc = db.open(loc.databaseDir); rc != StoreOk)
            return rc;
    }

    // The database's certificates by digest, read once.
    std::map<std::string, CERTCertificate *> byDigest;
    std::unique_ptr<CertList> list;
    if (dbExists) {
        list = std::make_unique<CertList>(db.slot());
        list->forEach(
            [&](CERTCertificate *c) { byDigest.emplace(digestOf(c->derCert.data, c->derCert.len), c); });
    }

    bool changed = false;
    auto removeWhere = [&](auto &&match, int &counter) {
        for (auto it = entries.begin(); it != entries.end();) {
            if (it->databaseDir != loc.databaseDir || !match(*it)) {
                ++it;
                continue;
            }
            const auto found = byDigest.find(it->digest);
            if (found == byDigest.end()) {
                ++sum.alreadyGone;
            } else if (deleteFromDb(found->second)) {
                ++counter;
                byDigest.erase(found);
            } else {
                ++sum.failed;
                ++it;
                continue;
            }
            it = entries.erase(it);
            changed = true;
        }
    };

    removeWhere(
        [&](const RegistrationEntry &e) { return e.store == StoreName::My && e.provider == provider; },
        sum.removed);
    const bool personalLeft = std::any_of(entries.begin(), entries.end(), [&](const RegistrationEntry &e) {
        return e.databaseDir == loc.databaseDir && e.store == StoreName::My;
    });
    if (!personalLeft)
        removeWhere([](const RegistrationEntry &e) { return e.store != StoreName::My; }, sum.anchorsRemoved);

    if (changed && record.save() != StoreOk)
        return StoreRecordFailed;
    return sum.failed > 0 ? StoreWriteFailed : StoreOk;
}

int32_t UserCertStore::registrations(std::vector<RegistrationEntry> &out) const
{
    out.clear();
    std::lock_guard lock(storeMutex());
    ResolvedLocation loc;
    if (const int32_t rc = ResolveLocation(options_, loc); rc != StoreOk)
        return rc;
    if (::access(loc.recordDir.c_str(), F_OK) != 0)
        return StoreOk; // no record folder: nothing was ever registered
    RegistrationRecord record(loc.recordDir);
    if (const int32_t rc = record.lockAndLoad(); rc != StoreOk)
        return rc;
    for (const auto &e : record.entries()) {
        if (e.databaseDir == loc.databaseDir)
            out.push_back(e);
    }
    return StoreOk;
}

int32_t UserCertStore::ensureModule(const std::string &name, const std::string &library, bool *added)
{
    if (added)
        *added = false;
    if (!IsSafeModuleText(name) || !IsSafeModuleText(library))
        return StoreBadArgument;

    std::lock_guard lock(storeMutex());
    ResolvedLocation loc;
    if (const int32_t rc = ResolveLocation(options_, loc); rc != StoreOk)
        return rc;
    NssContext ctx;
    if (!ctx.ok())
        return StoreInternalError;
    // The record's lock serialises two processes, so that neither adds the module a second time.
    if (const int32_t rc = EnsureRecordDir(loc); rc != StoreOk)
        return rc;
    RegistrationRecord record(loc.recordDir);
    if (const int32_t rc = record.lockAndLoad(); rc != StoreOk)
        return rc;
    if (const int32_t rc = EnsureDatabaseDir(loc); rc != StoreOk)
        return rc;
    {
        // Opening the database creates it when the folder holds none yet.
        NssUserDb db;
        if (const int32_t rc = db.open(loc.databaseDir); rc != StoreOk)
            return rc;
    }
    NssModuleDb modules;
    if (!modules.open(loc.databaseDir))
        return StoreOpenFailed;
    for (const ModuleEntry &m : modules.modules()) {
        if (m.name == name || m.library == library)
            return StoreOk;
    }
    if (!modules.add(name, library))
        return StoreWriteFailed;
    if (added)
        *added = true;
    return StoreOk;
}

bool UserCertStore::hasModule(const std::string &name) const
{
    std::lock_guard lock(storeMutex());
    ResolvedLocation loc;
    if (ResolveLocation(options_, loc) != StoreOk || !NssUserDb::Exists(loc.databaseDir))
        return false;
    NssContext ctx;
    NssModuleDb modules;
    if (!ctx.ok() || !modules.open(loc.databaseDir))
        return false;
    const auto list = modules.modules();
    return std::any_of(list.begin(), list.end(), [&](const ModuleEntry &m) { return m.name == name; });
}

bool UserCertStore::holds(const uint8_t *der, std::size_t length) const
{
    if (!der || length == 0 || length > kMaxCertificateLength)
        return false;
    std::lock_guard lock(storeMutex());
    ResolvedLocation loc;
    if (ResolveLocation(options_, loc) != StoreOk || !NssUserDb::Exists(loc.databaseDir))
        return false;
    NssContext ctx;
    if (!ctx.ok())
        return false;
    NssUserDb db;
    // A read-only database can still be read.
    const int32_t rc = db.open(loc.databaseDir);
    if (rc != StoreOk && rc != StoreReadOnly)
        return false;
    SECItem item{siDERCertBuffer, const_cast<unsigned char *>(der), static_cast<unsigned int>(length)};
    NssCert present(PK11_FindCertFromDERCertItem(db.slot(), &item, nullptr));
    return present && SECITEM_ItemsAreEqual(&present.get()->derCert, &item);
}

} // namespace certstore
