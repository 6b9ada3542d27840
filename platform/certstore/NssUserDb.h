// NSS plumbing for the store: a private NSS context (NSS_InitContext, so that the store can live
// inside programs that use NSS themselves) without databases or modules of its own, and the
// user's database opened beside it as an extra slot (SECMOD_OpenUserDB). Opening the database as
// a slot of its own, rather than as the context's certificate database, keeps each operation on
// exactly the folder it names even when NSS is already initialised in the process.
#pragma once

#include "StoreResult.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct NSSInitContextStr;
struct PK11SlotInfoStr;
struct CERTCertificateStr;

namespace certstore {

class NssContext
{
public:
    NssContext();
    ~NssContext();
    NssContext(const NssContext &) = delete;
    NssContext &operator=(const NssContext &) = delete;
    bool ok() const { return ctx_ != nullptr; }

private:
    NSSInitContextStr *ctx_ = nullptr;
};

// A parsed certificate (a temporary NSS certificate), released on destruction.
class NssCert
{
public:
    NssCert() = default;
    explicit NssCert(CERTCertificateStr *cert) : cert_(cert) {}
    ~NssCert();
    NssCert(NssCert &&other) noexcept : cert_(other.cert_) { other.cert_ = nullptr; }
    NssCert &operator=(NssCert &&other) noexcept;
    NssCert(const NssCert &) = delete;
    NssCert &operator=(const NssCert &) = delete;
    CERTCertificateStr *get() const { return cert_; }
    explicit operator bool() const { return cert_ != nullptr; }

private:
    CERTCertificateStr *cert_ = nullptr;
};

// Parses DER bytes that must be exactly one certificate; needs a live NssContext.
NssCert ParseCertificate(const uint8_t *der, std::size_t length);

class NssUserDb
{
public:
    NssUserDb() = default;
    ~NssUserDb();
    NssUserDb(const NssUserDb &) = delete;
    NssUserDb &operator=(const NssUserDb &) = delete;

    // True when the folder holds a shared (cert9.db) database.
    static bool Exists(const std::string &dir);

    // True when every file NSS opens by name in the folder (the databases, their SQLite journals
    // and the module list pkcs11.txt) is a regular file or missing. NSS would block for good on a
    // FIFO there, so a folder with one is never handed to NSS.
    static bool FilesAreRegular(const std::string &dir);

    // True when the folder holds all the files of a database: cert9.db, key4.db and pkcs11.txt.
    static bool Complete(const std::string &dir);

    // Opens the database in `dir` read-write; when the folder holds none yet, NSS creates it,
    // and a new key database gets an empty password as Chromium does. Needs a live NssContext.
    // Returns StoreOk, StoreOpenFailed or StoreReadOnly.
    int32_t open(const std::string &dir);

    PK11SlotInfoStr *slot() const { return slot_; }
    // The prefix NSS puts before the labels of this slot's certificates ("token name:").
    std::string nicknamePrefix() const;

private:
    PK11SlotInfoStr *slot_ = nullptr;
};

} // namespace certstore
