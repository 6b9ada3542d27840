// The user's certificate store on the NSS shared database.
//
// Three logical stores: ROOT (trusted certification authority, trust CT,C,C), CA (intermediate,
// no trust of its own) and MY (the user's own certificates). Each entry this product adds is
// written to the registration record (RegistrationRecord.h) first; removal works only from that
// record, so certificates a person imported are never touched.
//
// Every call opens the database and takes the record's lock for its whole duration, so two
// processes (the manager and the tray monitor) registering at once serialise cleanly. A failing
// call leaves the database and the record as they were. A StoreSession does a series of changes
// to one database with one opening, one hold of the lock and one save of the record.
#pragma once

#include "P11KitOverride.h"
#include "RegistrationRecord.h"
#include "StoreLocation.h"
#include "StoreResult.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace certstore {

// The key a personal certificate belongs to.
struct KeyBinding
{
    std::string container;
    std::string provider;
    int32_t keySpec = 0; // 1 exchange, 2 signature
};

class StoreSession;

struct RemovalSummary
{
    int removed = 0;        // certificates deleted from the database
    int alreadyGone = 0;    // record entries whose certificate someone else had deleted
    int failed = 0;         // deletions NSS refused; their entries stay in the record
    int anchorsRemoved = 0; // ROOT and CA certificates deleted with the last personal entry
};

class UserCertStore
{
public:
    explicit UserCertStore(StoreOptions options = {});

    // Adds a certificate to a store. MY needs a binding with key spec 1 or 2; ROOT and CA ignore
    // it. A certificate that is already in the database changes nothing and is no error (a MY
    // entry of this product is re-bound to the new key). Returns a StoreResult.
    int32_t add(StoreName store, const uint8_t *der, std::size_t length, const KeyBinding &binding = {});

    // Deletes the MY certificates whose recorded provider equals `provider` (exact and
    // case-sensitive) and forgets them; entries whose certificate is already gone are dropped.
    // When no personal entry of this database remains, the ROOT and CA certificates that
    // registration added go too, so that a user's trust settings do not outlive the keys. A
    // database that does not exist yet is an empty store. Returns StoreOk, or a StoreResult when
    // the database or record cannot be opened or a deletion was refused.
    int32_t removeProvider(std::string_view provider, RemovalSummary *summary = nullptr);

    // The record's entries for this store's database.
    int32_t registrations(std::vector<RegistrationEntry> &out) const;

    // Makes sure the database loads the PKCS#11 module `library` under the provider's module
    // name (ProviderModuleName), so that NSS programs find the private keys of the certificates
    // bound to it. The module is added once, through NSS's module database, when the database
    // lists neither a module of that name nor one of that library (a module the user added under
    // another name serves as well); removal never takes it away. The entry marks the
    // certificates of the slots in publicCertSlots public (NSS's slotParams PublicCerts flag), so
    // that NSS lists them without logging in and asks for the PIN only when a key is used; an
    // entry of that name without one of those slots marked (made by an earlier version, or for
    // another key) is written again with them, and one an earlier version wrote under the bare
    // provider name for that library is replaced. Only that exact entry is ever changed: when NSS
    // would take another entry instead (it matches names and libraries by their start), or would
    // lose one (a hand-written file NSS cannot rewrite), nothing is changed and the reason is said
    // on standard error. A missing database is created. `added` tells whether this call wrote the
    // entry. Returns a StoreResult (StoreBadArgument for a name or path with control characters).
    int32_t ensureModule(const std::string &provider, const std::string &library, bool *added = nullptr,
                         const std::vector<uint64_t> &publicCertSlots = {});

    // When this database loads p11-kit-proxy and a system p11-kit module file the proxy loads names
    // `library`, keeps the proxy from serving that module (P11KitOverride.h says why): writes the
    // user's p11-kit module file of that name and records it, so that it goes with the provider's
    // last personal certificate on record (any removal of personal certificates checks). A file
    // of that name this product did not write is left as it is; when it lets the proxy serve the
    // module that is said on standard error. `written` tells whether this call wrote the file.
    // Returns a StoreResult (StoreWriteFailed when the file cannot be written).
    int32_t keepProxyFromModule(const std::string &provider, const std::string &library,
                                bool *written = nullptr, const P11KitDirs &dirs = SystemP11KitDirs());

    // Removes the provider's module entry (under its name, or the bare provider name of earlier
    // versions) when it names its library by a full path and that file no longer exists (the
    // product that added it was removed). `library` receives the path of a removed entry, empty
    // when nothing was removed. A missing database has none. Another entry is never touched.
    int32_t removeModuleIfLibraryGone(const std::string &provider, std::string *library = nullptr);

    // Whether the database lists the provider's module (under its name or the earlier bare
    // provider name). A missing database lists none.
    bool hasModule(const std::string &provider) const;

    // Whether the database holds exactly this certificate, whoever put it there. A missing
    // database holds none.
    bool holds(const uint8_t *der, std::size_t length) const;

    // The database folder this store works on (empty when it cannot be resolved).
    std::string databaseDir() const;

private:
    StoreOptions options_;
};

// A series of changes to one database: the database is opened, and the record locked and read,
// at the first change; the record is saved once, by commit() or at destruction, and only when
// something changed. Each new entry is journalled before its certificate is imported, so a
// crash in the middle leaves nothing unrecorded. Entries made in a session carry its key serial.
// Sessions of one process nest (one thread; NSS state is shared process-wide).
class StoreSession
{
public:
    explicit StoreSession(StoreOptions options = {}, std::string keySerial = {});
    ~StoreSession();
    StoreSession(const StoreSession &) = delete;
    StoreSession &operator=(const StoreSession &) = delete;

    // As UserCertStore::add.
    int32_t add(StoreName store, const uint8_t *der, std::size_t length, const KeyBinding &binding = {});

    // Deletes the MY certificates whose entries match and forgets them (entries whose certificate
    // is already gone are dropped); when no personal entry of the database remains, the ROOT and
    // CA certificates registration added go too. A database that does not exist is empty.
    template <typename Match> int32_t removeWhere(Match &&match, RemovalSummary *summary = nullptr)
    {
        return removeMatching([&](const RegistrationEntry &e) { return match(e); }, summary);
    }

    // Saves the record when something changed and ends the session (later calls reopen).
    int32_t commit();

    // The database folder (empty when it cannot be resolved).
    std::string databaseDir() const;

private:
    struct State;
    int32_t open(bool createDatabase);
    int32_t removeMatching(const std::function<bool(const RegistrationEntry &)> &match,
                           RemovalSummary *summary);

    StoreOptions options_;
    std::string keySerial_;
    std::unique_ptr<State> state_;
};

// Lower-case hexadecimal SHA-256 of the bytes (empty when NSS cannot compute it).
std::string CertificateDigest(const uint8_t *der, std::size_t length);

// The provider's module entry is named the provider name followed by this: NSS matches entries
// by the start of their name, and a name a user module is most unlikely to start with keeps
// NSS's changes to the product's own entry. Earlier versions used the bare provider name.
inline constexpr const char *kProviderModuleSuffix = " (TokenDesk)";
std::string ProviderModuleName(const std::string &provider);

} // namespace certstore
