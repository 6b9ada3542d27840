// The user's certificate store on the NSS shared database.
//
// Three logical stores: ROOT (trusted certification authority, trust CT,C,C), CA (intermediate,
// no trust of its own) and MY (the user's own certificates). Each entry this product adds is
// written to the registration record (RegistrationRecord.h) first; removal works only from that
// record, so certificates a person imported are never touched.
//
// Every call opens the database and takes the record's lock for its whole duration, so two
// processes (the manager and the tray monitor) registering at once serialise cleanly. A failing
// call leaves the database and the record as they were.
#pragma once

#include "RegistrationRecord.h"
#include "StoreLocation.h"
#include "StoreResult.h"

#include <cstddef>
#include <cstdint>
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

    // Makes sure the database loads the PKCS#11 module `library` under the module name `name`, so
    // that NSS programs find the private keys of the certificates bound to it. The module is
    // added once, through NSS's module database, when the database lists neither a module of that
    // name nor one of that library (a module the user added under another name serves as well);
    // removal never takes it away. A missing database is created. `added` tells whether this call
    // added it. Returns a StoreResult (StoreBadArgument for a name or path with control
    // characters).
    int32_t ensureModule(const std::string &name, const std::string &library, bool *added = nullptr);

    // Whether the database lists a module named `name` (exact). A missing database lists none.
    bool hasModule(const std::string &name) const;

    // Whether the database holds exactly this certificate, whoever put it there. A missing
    // database holds none.
    bool holds(const uint8_t *der, std::size_t length) const;

    // The database folder this store works on (empty when it cannot be resolved).
    std::string databaseDir() const;

private:
    StoreOptions options_;
};

// Lower-case hexadecimal SHA-256 of the bytes (empty when NSS cannot compute it).
std::string CertificateDigest(const uint8_t *der, std::size_t length);

} // namespace certstore
