// The registration record: which entries of the user's certificate database this product
// created, and for personal certificates the key they are bound to (container, provider name,
// key spec). NSS has no key-provider property, so removal works from this record.
//
// One text file per user, "nss-registrations.txt" in the record folder, one entry a line:
//   STORE <TAB> sha256-hex <TAB> database-dir <TAB> provider <TAB> key-spec <TAB> container
//   [<TAB> key serial]
// with bytes below 0x20, 0x7f and '%' written as %XX (the key serial, which names the key an
// entry came from, is left out when unknown, as in records of earlier versions). A Firefox
// profile that was open when a database changed, and must follow that database once Firefox lets
// go of it, is one line
//   PENDING <TAB> profile-dir <TAB> source-database-dir <TAB> provider <TAB> module-library
// (older versions keep such lines as lines they do not understand). A p11-kit module file
// registration wrote in the user's folder (P11KitOverride.h) is one line
//   P11KIT <TAB> file-path <TAB> provider <TAB> folders-created <TAB> file's text
// where folders-created counts the last folders of its path that registration had to create.
// Lines it does not understand
// (comments, blank lines, lines of later versions) are kept byte for byte, line ends included.
// Every change happens under an flock on "nss-registrations.lock" and is written to a temporary
// file that replaces the record by rename, so a crash or a second process never leaves a
// half-written record.
//
// The record is read in one pass over one read of the file. A record or journal far larger than
// any real one (kMaxRecordBytes), or anything but a regular file in its place, is set aside:
// renamed to "<name>.set-aside" (replacing an earlier one), said on standard error and in
// TakeRecordNotices(), and the record starts empty. No file of the record is ever opened in a way
// that could block (a FIFO in its place is refused at once).
//
// A series of additions under one lock saves the record once, at its end. So that a crash in the
// middle still leaves every added certificate on record, each new entry is first appended to
// "nss-registrations.journal" (one line, no rewrite); loading folds the journal's lines into the
// entries and saving removes it.
#pragma once

#include "StoreResult.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace certstore {

enum class StoreName
{
    Root,
    Ca,
    My
};

std::string_view StoreNameText(StoreName store);
std::optional<StoreName> StoreNameFromText(std::string_view text);

struct RegistrationEntry
{
    StoreName store = StoreName::My;
    std::string digest;         // SHA-256 of the DER certificate, lower-case hexadecimal
    std::string databaseDir;    // the database the entry was made in
    std::string provider;       // personal certificates only
    int32_t keySpec = 0;        // personal certificates only: 1 exchange, 2 signature
    std::string container;      // personal certificates only
    std::string keySerial = {}; // serial number of the key it came from; empty when unknown

    bool operator==(const RegistrationEntry &) const = default;
};

// A Firefox profile waiting to be brought up to date: its MY entries of `provider` and its ROOT
// and CA entries are to become those of the source database, and the provider's module
// (`library`, may be empty) is to be loaded by it.
struct PendingProfile
{
    std::string profileDir;
    std::string sourceDir;
    std::string provider;
    std::string library;

    bool operator==(const PendingProfile &) const = default;
};

// A p11-kit module file registration wrote, to be removed with the provider's last personal
// certificate while it still holds exactly `text`.
struct ProxyOverride
{
    std::string path;
    std::string provider;
    int madeDirs = 0; // the last folders of path that were created for it
    std::string text;

    bool operator==(const ProxyOverride &) const = default;
};

class RegistrationRecord
{
public:
    // About 16,000 entries: far more than 17 keys' certificates in the user's database and every
    // profile of every browser.
    static constexpr std::size_t kMaxRecordBytes = 4 * 1024 * 1024;

    explicit RegistrationRecord(std::string dir);
    ~RegistrationRecord();
    RegistrationRecord(const RegistrationRecord &) = delete;
    RegistrationRecord &operator=(const RegistrationRecord &) = delete;

    // Takes the record's lock, waiting up to `waitMs` for another process, then reads the file
    // (a missing file is an empty record). Returns StoreOk or StoreRecordFailed.
    int32_t lockAndLoad(int waitMs = 15000);

    // Replaces the file with the current entries and drops the journal; needs the lock. StoreOk
    // or StoreRecordFailed.
    int32_t save();

    // Whether save() can write its temporary file now (tried and removed); needs the lock. Checked
    // before a series of additions changes anything.
    bool canSave() const;

    // Appends the entry to the journal (see above) without rewriting the record; needs the lock.
    // The caller keeps the entry in entries() as well. StoreOk or StoreRecordFailed.
    int32_t journal(const RegistrationEntry &entry);

    std::vector<RegistrationEntry> &entries() { return entries_; }
    const std::vector<RegistrationEntry> &entries() const { return entries_; }

    std::string filePath() const;
    std::string journalPath() const;

    // The profiles waiting to be brought up to date (saved with the entries).
    std::vector<PendingProfile> &pending() { return pending_; }
    const std::vector<PendingProfile> &pending() const { return pending_; }
    static std::string formatPendingLine(const PendingProfile &pending);
    static std::optional<PendingProfile> parsePendingLine(std::string_view line);

    // The p11-kit module files registration wrote (saved with the entries).
    std::vector<ProxyOverride> &proxyOverrides() { return overrides_; }
    const std::vector<ProxyOverride> &proxyOverrides() const { return overrides_; }
    static std::string formatOverrideLine(const ProxyOverride &entry);
    static std::optional<ProxyOverride> parseOverrideLine(std::string_view line);

    // Where the last lockAndLoad() set the record aside (empty when it did not).
    const std::string &setAsidePath() const { return setAside_; }

    // Line form of one entry and back (exposed for tests).
    static std::string formatLine(const RegistrationEntry &entry);
    static std::optional<RegistrationEntry> parseLine(std::string_view line);

private:
    std::string dir_;
    int lockFd_ = -1;
    std::vector<RegistrationEntry> entries_;
    std::vector<std::string> foreignLines_; // as read, line end excepted
    std::vector<PendingProfile> pending_;
    std::vector<ProxyOverride> overrides_;
    std::string setAside_;
};

// What loading set aside in this process since the last call, one sentence each, oldest first
// (for the operation log, which this layer does not write).
std::vector<std::string> TakeRecordNotices();

// Sets the record of `recordDir` aside when it, or its journal, is far too large or no regular
// file; a look at the files' sizes when they are not. For a program to do before the token
// library reads the record, so that the program itself hears of it.
void SetAsideOversizedRecord(const std::string &recordDir);

} // namespace certstore
