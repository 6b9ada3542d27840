#include "UserCertStore.h"

#include "CertDigest.h"
#include "NssModuleDb.h"
#include "NssUserDb.h"

#include <algorithm>
#include <cerrno>
#include <cert.h>
#include <certdb.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pk11pub.h>
#include <prerror.h>
#include <secerr.h>
#include <sechash.h>
#include <sys/stat.h>
#include <unistd.h>

namespace certstore {
namespace {

constexpr std::size_t kMaxCertificateLength = 1024 * 1024;

// NSS contexts and the user database slot are process-wide NSS state; one operation at a time.
std::recursive_mutex &storeMutex()
{
    static std::recursive_mutex m;
    return m;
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
    return CertDigest(der, static_cast<unsigned int>(length));
}

UserCertStore::UserCertStore(StoreOptions options) : options_(std::move(options)) {}

std::string UserCertStore::databaseDir() const
{
    ResolvedLocation loc;
    return ResolveLocation(options_, loc) == StoreOk ? loc.databaseDir : std::string();
}

int32_t UserCertStore::add(StoreName store, const uint8_t *der, std::size_t length, const KeyBinding &binding)
{
    StoreSession session(options_);
    const int32_t rc = session.add(store, der, length, binding);
    const int32_t saved = session.commit();
    return rc != StoreOk ? rc : saved;
}

int32_t UserCertStore::removeProvider(std::string_view provider, RemovalSummary *summary)
{
    StoreSession session(options_);
    const int32_t rc = session.removeWhere(
        [&](const RegistrationEntry &e) { return e.store == StoreName::My && e.provider == provider; },
        summary);
    const int32_t saved = session.commit();
    return rc != StoreOk ? rc : saved;
}

struct StoreSession::State
{
    std::unique_lock<std::recursive_mutex> lock{storeMutex()};
    ResolvedLocation loc;
    NssContext ctx;
    std::unique_ptr<RegistrationRecord> record;
    NssUserDb db;
    bool dbOpen = false;
    bool changed = false; // entries changed or journalled: the record is saved at the end
    bool saveChecked = false;
    // Labels in use in the database and the DER subjects under each, read once.
    bool labelsRead = false;
    std::map<std::string, std::vector<std::string>> labels;

    static std::string bytes(const SECItem &item)
    {
        return std::string(reinterpret_cast<const char *>(item.data), item.len);
    }

    void readLabels()
    {
        if (labelsRead)
            return;
        labelsRead = true;
        const std::string prefix = db.nicknamePrefix();
        CertList list(db.slot());
        list.forEach([&](CERTCertificate *c) {
            if (!c->nickname)
                return;
            std::string label = c->nickname;
            if (!prefix.empty() && label.starts_with(prefix))
                label.erase(0, prefix.size());
            labels[label].push_back(bytes(c->derSubject));
        });
    }

    // NSS expects certificates with one subject to share one nickname; otherwise the name is the
    // subject's common name, numbered " #2", " #3", ... when a different subject already uses it.
    std::string chooseNickname(CERTCertificate *cert)
    {
        readLabels();
        const std::string subject = bytes(cert->derSubject);
        for (const auto &[label, subjects] : labels) {
            if (std::find(subjects.begin(), subjects.end(), subject) != subjects.end())
                return label;
        }
        const std::string base = baseNickname(cert);
        std::string candidate = base;
        for (int n = 2; labels.count(candidate) != 0; ++n)
            candidate = base + " #" + std::to_string(n);
        return candidate;
    }
};

StoreSession::StoreSession(StoreOptions options, std::string keySerial)
    : options_(std::move(options)), keySerial_(std::move(keySerial))
{}

StoreSession::~StoreSession()
{
    commit();
}

std::string StoreSession::databaseDir() const
{
    if (state_)
        return state_->loc.databaseDir;
    ResolvedLocation loc;
    return ResolveLocation(options_, loc) == StoreOk ? loc.databaseDir : std::string();
}

int32_t StoreSession::open(bool createDatabase)
{
    if (!state_) {
        auto state = std::make_unique<State>();
        if (const int32_t rc = ResolveLocation(options_, state->loc); rc != StoreOk)
            return rc;
        if (!state->ctx.ok())
            return StoreInternalError;
        if (const int32_t rc = EnsureRecordDir(state->loc); rc != StoreOk)
            return rc;
        state->record = std::make_unique<RegistrationRecord>(state->loc.recordDir);
        if (const int32_t rc = state->record->lockAndLoad(); rc != StoreOk)
            return rc;
        state_ = std::move(state);
    }
    if (state_->dbOpen || (!createDatabase && !NssUserDb::Exists(state_->loc.databaseDir)))
        return StoreOk;
    // Opening would create what is missing.
    if (options_.existingOnly && !NssUserDb::Complete(state_->loc.databaseDir))
        return StoreOpenFailed;
    if (const int32_t rc = EnsureDatabaseDir(state_->loc); rc != StoreOk)
        return rc;
    if (const int32_t rc = state_->db.open(state_->loc.databaseDir); rc != StoreOk)
        return rc;
    state_->dbOpen = true;
    return StoreOk;
}

int32_t StoreSession::commit()
{
    if (!state_)
        return StoreOk;
    const int32_t rc = state_->changed ? state_->record->save() : StoreOk;
    state_.reset();
    return rc;
}

int32_t StoreSession::add(StoreName store, const uint8_t *der, std::size_t length, const KeyBinding &binding)
{
    if (!der || length == 0 || length > kMaxCertificateLength)
        return StoreBadArgument;
    if (store == StoreName::My && binding.keySpec != 1 && binding.keySpec != 2)
        return StoreBadArgument;
    if (!state_ || !state_->dbOpen) {
        // Checked before the session creates anything: bad input leaves no trace. Once the
        // database is open, the parse below checks it.
        std::lock_guard lock(storeMutex());
        ResolvedLocation loc;
        if (const int32_t rc = ResolveLocation(options_, loc); rc != StoreOk)
            return rc;
        NssContext ctx;
        if (!ctx.ok())
            return StoreInternalError;
        if (!ParseCertificate(der, length))
            return StoreBadCertificate;
    }
    if (const int32_t rc = open(true); rc != StoreOk) {
        state_.reset();
        return rc;
    }
    State &st = *state_;
    NssCert cert = ParseCertificate(der, length);
    if (!cert)
        return StoreBadCertificate;
    const std::string digest = CertDigest(der, static_cast<unsigned int>(length));
    if (digest.empty())
        return StoreInternalError;

    auto &entries = st.record->entries();
    auto it = std::find_if(entries.begin(), entries.end(), [&](const RegistrationEntry &e) {
        return e.databaseDir == st.loc.databaseDir && e.digest == digest;
    });

    RegistrationEntry entry;
    entry.store = store;
    entry.digest = digest;
    entry.databaseDir = st.loc.databaseDir;
    entry.keySerial = keySerial_;
    if (store == StoreName::My) {
        entry.provider = binding.provider;
        entry.keySpec = binding.keySpec;
        entry.container = binding.container;
    }

    SECItem item{siDERCertBuffer, const_cast<unsigned char *>(der), static_cast<unsigned int>(length)};
    NssCert present(PK11_FindCertFromDERCertItem(st.db.slot(), &item, nullptr));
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
            st.changed = true;
        }
        return StoreOk;
    }

    // Recorded first, then imported: if the process dies in between, the record holds an entry
    // whose certificate is missing, which removal simply drops; the other order could leave a
    // certificate that nobody would ever remove.
    const auto previous = it != entries.end() ? std::optional<RegistrationEntry>(*it) : std::nullopt;
    // Once per session: a record that cannot be saved stops the series before anything changes.
    if (!st.saveChecked) {
        if (!st.record->canSave())
            return StoreRecordFailed;
        st.saveChecked = true;
    }
    if (st.record->journal(entry) != StoreOk)
        return StoreRecordFailed;
    st.changed = true;
    if (it != entries.end())
        *it = entry;
    else
        entries.push_back(entry);

    auto forget = [&] {
        auto own = std::find_if(entries.begin(), entries.end(), [&](const RegistrationEntry &e) {
            return e.databaseDir == st.loc.databaseDir && e.digest == digest;
        });
        if (own == entries.end())
            return;
        if (previous)
            *own = *previous;
        else
            entries.erase(own);
    };

    const std::string nickname = st.chooseNickname(cert.get());
    if (PK11_ImportDERCert(st.db.slot(), &item, CK_INVALID_HANDLE, const_cast<char *>(nickname.c_str()),
                           PR_FALSE) != SECSuccess) {
        const int32_t rc = writeFailure();
        forget();
        return rc;
    }
    st.labels[nickname].push_back(State::bytes(cert.get()->derSubject));
    if (store == StoreName::Root) {
        CERTCertTrust trust{};
        NssCert stored(PK11_FindCertFromDERCertItem(st.db.slot(), &item, nullptr));
        if (!stored || CERT_DecodeTrustString(&trust, "CT,C,C") != SECSuccess ||
            CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), stored.get(), &trust) != SECSuccess) {
            const int32_t rc = writeFailure();
            if (stored)
                deleteFromDb(stored.get());
            forget();
            return rc;
        }
    }
    return StoreOk;
}

int32_t StoreSession::removeMatching(const std::function<bool(const RegistrationEntry &)> &match,
                                     RemovalSummary *summary)
{
    RemovalSummary local;
    RemovalSummary &sum = summary ? *summary : local;
    sum = {};
    if (const int32_t rc = open(false); rc != StoreOk) {
        state_.reset();
        return rc;
    }
    State &st = *state_;
    auto &entries = st.record->entries();

    // The database's certificates by digest, read once.
    std::map<std::string, CERTCertificate *> byDigest;
    std::unique_ptr<CertList> list;
    if (st.dbOpen) {
        list = std::make_unique<CertList>(st.db.slot());
        list->forEach(
            [&](CERTCertificate *c) { byDigest.emplace(CertDigest(c->derCert.data, c->derCert.len), c); });
    }

    auto drop = [&](auto &&matches, int &counter) {
        for (auto it = entries.begin(); it != entries.end();) {
            if (it->databaseDir != st.loc.databaseDir || !matches(*it)) {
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
            st.changed = true;
        }
    };

    drop([&](const RegistrationEntry &e) { return e.store == StoreName::My && match(e); }, sum.removed);
    const bool personalLeft = std::any_of(entries.begin(), entries.end(), [&](const RegistrationEntry &e) {
        return e.databaseDir == st.loc.databaseDir && e.store == StoreName::My;
    });
    if (!personalLeft)
        drop([](const RegistrationEntry &e) { return e.store != StoreName::My; }, sum.anchorsRemoved);
    // A p11-kit module file goes with its provider's last personal certificate in any database.
    auto &overrides = st.record->proxyOverrides();
    for (auto it = overrides.begin(); it != overrides.end();) {
        const bool stillNeeded = std::any_of(entries.begin(), entries.end(), [&](const RegistrationEntry &e) {
            return e.store == StoreName::My && e.provider == it->provider;
        });
        if (stillNeeded) {
            ++it;
            continue;
        }
        const OverrideRemoval removal = RemoveWrittenConfigFile(*it);
        if (removal == OverrideRemoval::Failed) {
            std::fprintf(stderr, "%s: p11-kit module file %s cannot be removed: %s\n",
                         program_invocation_short_name, it->path.c_str(), std::strerror(errno));
            ++it;
            continue;
        }
        if (removal == OverrideRemoval::Changed)
            std::fprintf(stderr, "%s: p11-kit module file %s was changed since it was written; it stays\n",
                         program_invocation_short_name, it->path.c_str());
        it = overrides.erase(it);
        st.changed = true;
    }
    // The labels read before are stale now.
    st.labelsRead = false;
    st.labels.clear();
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

std::string ProviderModuleName(const std::string &provider)
{
    return provider + kProviderModuleSuffix;
}

namespace {

// Says on standard error why a module entry was left as it is.
void sayModuleRefusal(const std::string &refusal, const std::string &what)
{
    if (!refusal.empty())
        std::fprintf(stderr, "%s: module list %s; %s\n", program_invocation_short_name, refusal.c_str(),
                     what.c_str());
}

} // namespace

int32_t UserCertStore::ensureModule(const std::string &provider, const std::string &library, bool *added,
                                    const std::vector<uint64_t> &publicCertSlots)
{
    if (added)
        *added = false;
    const std::string name = ProviderModuleName(provider);
    if (!IsSafeModuleText(name) || !IsSafeModuleText(library))
        return StoreBadArgument;

    std::lock_guard lock(storeMutex());
    ResolvedLocation loc;
    if (const int32_t rc = ResolveLocation(options_, loc); rc != StoreOk)
        return rc;
    NssContext ctx;
    if (!ctx.ok())
        return StoreInternalError;
    // Our own entry (by name) must mark every slot given public; an entry the user made for the
    // library under another name serves as it is.
    auto missingSlots = [&](const ModuleEntry &m) {
        std::vector<uint64_t> missing;
        for (const uint64_t slot : publicCertSlots) {
            if (std::find(m.publicCertSlots.begin(), m.publicCertSlots.end(), slot) ==
                m.publicCertSlots.end())
                missing.push_back(slot);
        }
        return missing;
    };
    // An entry an earlier version wrote under the provider's bare name for this library is ours
    // too: it is read, and replaced by one under the current name.
    auto isOld = [&](const ModuleEntry &m) { return m.name == provider && m.library == library; };
    auto listed = [&](const NssModuleDb &modules) {
        const auto list = modules.modules();
        if (std::any_of(list.begin(), list.end(), isOld))
            return false;
        return std::any_of(list.begin(), list.end(), [&](const ModuleEntry &m) {
            return (m.name == name && missingSlots(m).empty()) || (m.name != name && m.library == library);
        });
    };
    if (options_.existingOnly && !NssUserDb::Complete(loc.databaseDir))
        return StoreOpenFailed;
    // Most passes find the module there: only its list is read, without the record's lock.
    if (NssUserDb::Exists(loc.databaseDir)) {
        NssModuleDb modules;
        if (modules.open(loc.databaseDir) && listed(modules))
            return StoreOk;
    }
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
    if (listed(modules))
        return StoreOk;
    // An entry of ours made before (by an earlier version, or for other keys' slots) is written
    // again with the slots it had and the new ones; one under the old name goes first.
    std::string entryLibrary = library;
    std::vector<uint64_t> slots = publicCertSlots;
    bool ownListed = false;
    for (const ModuleEntry &m : modules.modules()) {
        if (m.name != name && !isOld(m))
            continue;
        if (m.name == name) {
            entryLibrary = m.library;
            ownListed = true;
        }
        for (const uint64_t slot : m.publicCertSlots) {
            if (std::find(slots.begin(), slots.end(), slot) == slots.end())
                slots.push_back(slot);
        }
        if (isOld(m)) {
            std::string refusal;
            if (!modules.remove(m, &refusal)) {
                sayModuleRefusal(refusal, "the entry \"" + m.name + "\" stays");
                return StoreWriteFailed;
            }
        }
    }
    if (ownListed) {
        const auto list = modules.modules();
        const bool complete = std::any_of(list.begin(), list.end(), [&](const ModuleEntry &m) {
            return m.name == name && std::all_of(slots.begin(), slots.end(), [&](uint64_t slot) {
                       return std::find(m.publicCertSlots.begin(), m.publicCertSlots.end(), slot) !=
                              m.publicCertSlots.end();
                   });
        });
        if (complete)
            return StoreOk;
    }
    std::string refusal;
    if (!modules.add(name, entryLibrary, slots, &refusal)) {
        sayModuleRefusal(refusal, "the entry \"" + name + "\" is not written");
        return StoreWriteFailed;
    }
    if (added)
        *added = true;
    return StoreOk;
}

int32_t UserCertStore::keepProxyFromModule(const std::string &provider, const std::string &library,
                                           bool *written, const P11KitDirs &dirs)
{
    if (written)
        *written = false;
    if (provider.empty() || library.empty())
        return StoreBadArgument;
    std::lock_guard lock(storeMutex());
    ResolvedLocation loc;
    if (const int32_t rc = ResolveLocation(options_, loc); rc != StoreOk)
        return rc;
    if (!NssUserDb::Exists(loc.databaseDir))
        return StoreOk;
    {
        NssContext ctx;
        NssModuleDb modules;
        if (!ctx.ok() || !modules.open(loc.databaseDir))
            return StoreOk; // a list NSS cannot read loads no proxy either
        const auto list = modules.modules();
        if (std::none_of(list.begin(), list.end(),
                         [](const ModuleEntry &m) { return IsP11KitProxyLibrary(m.library); }))
            return StoreOk;
    }
    const auto file = ProxyOverrideFor(library, dirs);
    if (!file)
        return StoreOk;
    const std::string path = dirs.userModules + "/" + file->fileName;

    if (const int32_t rc = EnsureRecordDir(loc); rc != StoreOk)
        return rc;
    RegistrationRecord record(loc.recordDir);
    if (const int32_t rc = record.lockAndLoad(); rc != StoreOk)
        return rc;
    auto &overrides = record.proxyOverrides();
    const auto own = std::find_if(overrides.begin(), overrides.end(),
                                  [&](const ProxyOverride &o) { return o.path == path; });
    struct stat st
    {
    };
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (own != overrides.end()) {
        std::string text;
        if (exists && ReadConfigText(path, text) && text == own->text)
            return StoreOk;
        // Removed by hand (written again below), or changed by the user (theirs from now on).
        overrides.erase(own);
        if (record.save() != StoreOk)
            return StoreRecordFailed;
    }
    if (exists) {
        const auto config = ReadP11KitConfig(path);
        if (!config || !KeepsProxyAway(*config))
            std::fprintf(
                stderr,
                "%s: p11-kit module file %s is not ours and is left as it is; p11-kit-proxy still serves "
                "the module %s\n",
                program_invocation_short_name, path.c_str(), library.c_str());
        return StoreOk;
    }
    // Recorded before it is written: a file on disk that the record does not name would never go.
    ProxyOverride entry{path, provider, 0, file->text};
    int madeDirs = 0;
    std::string why;
    overrides.push_back(entry);
    if (record.save() != StoreOk)
        return StoreRecordFailed;
    const bool ok = WriteNewConfigFile(path, file->text, madeDirs, why);
    auto &saved = record.proxyOverrides();
    const auto mine =
        std::find_if(saved.begin(), saved.end(), [&](const ProxyOverride &o) { return o.path == path; });
    if (!ok) {
        std::fprintf(stderr, "%s: p11-kit module file not written: %s\n", program_invocation_short_name,
                     why.c_str());
        if (mine != saved.end())
            saved.erase(mine);
        record.save();
        return StoreWriteFailed;
    }
    if (madeDirs > 0 && mine != saved.end()) {
        mine->madeDirs = madeDirs;
        record.save();
    }
    if (written)
        *written = true;
    return StoreOk;
}

int32_t UserCertStore::removeModuleIfLibraryGone(const std::string &provider, std::string *library)
{
    if (library)
        library->clear();
    std::lock_guard lock(storeMutex());
    ResolvedLocation loc;
    if (const int32_t rc = ResolveLocation(options_, loc); rc != StoreOk)
        return rc;
    if (!NssUserDb::Exists(loc.databaseDir))
        return StoreOk;
    NssContext ctx;
    NssModuleDb modules;
    if (!ctx.ok())
        return StoreInternalError;
    if (!modules.open(loc.databaseDir))
        return StoreOpenFailed;
    const std::string name = ProviderModuleName(provider);
    for (const ModuleEntry &m : modules.modules()) {
        // Only a library named by its full path can be known to be gone; a bare name is found by
        // the loader's search. Entries under the old name are cleaned up too.
        if ((m.name != name && m.name != provider) || m.library.empty() || m.library.front() != '/')
            continue;
        struct stat st;
        if (::stat(m.library.c_str(), &st) == 0 || errno != ENOENT)
            continue;
        std::string refusal;
        if (!modules.remove(m, &refusal)) {
            sayModuleRefusal(refusal, "the entry \"" + m.name + "\" stays");
            return StoreWriteFailed;
        }
        if (library)
            *library = m.library;
        return StoreOk;
    }
    return StoreOk;
}

bool UserCertStore::hasModule(const std::string &provider) const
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
    const std::string name = ProviderModuleName(provider);
    return std::any_of(list.begin(), list.end(),
                       [&](const ModuleEntry &m) { return m.name == name || m.name == provider; });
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
