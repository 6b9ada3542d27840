/*
 * Brings a profile's NSS database into line with the registrations of a source database, working
 * from a list of pending profiles kept in the registration record. AddPendingProfile queues the
 * work, TidyPendingProfiles drops entries the rules refuse, and FollowPendingProfile carries out
 * one entry. That last step compares the recorded registrations of both databases, removes stale
 * ones, copies missing certificates and then enters the provider's module. The record is the
 * shared state: changes to the pending list load it under its lock, edit it and save it. Work on a
 * profile in use stays queued, while finished or failed work is forgotten.
 */
#include "ProfileFollow.h"

#include "CertDigest.h"
#include "FirefoxProfiles.h"
#include "NssModuleDb.h"
#include "NssUserDb.h"
#include "ProfileRules.h"
#include "UserCertStore.h"

#include <algorithm>
#include <cert.h>
#include <map>
#include <optional>
#include <pk11pub.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace certstore {
namespace {

// Entries outside the My store count whichever provider registered them; those in My count only
// for this provider.
bool relevant(const RegistrationEntry &e, const std::string &provider)
{
    return e.store != StoreName::My || e.provider == provider;
}

// Outside My, store and digest alone decide, so one authority registered by two providers is the
// same registration. In My the key behind the certificate must match too.
bool sameRegistration(const RegistrationEntry &a, const RegistrationEntry &b)
{
    return a.store == b.store && a.digest == b.digest &&
           (a.store != StoreName::My ||
            (a.provider == b.provider && a.keySpec == b.keySpec && a.container == b.container));
}

// `out` is replaced even when reading fails, so its content means something only with StoreOk.
int32_t entriesFor(const std::string &dir, const std::string &recordDir, const std::string &provider,
                   std::vector<RegistrationEntry> &out)
{
    std::vector<RegistrationEntry> all;
    const int32_t rc = UserCertStore(StoreOptions{dir, recordDir}).registrations(all);
    out.clear();
    std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                 [&](const RegistrationEntry &e) { return relevant(e, provider); });
    return rc;
}

// The certificates of the database whose SHA-256 is one of `digests`.
std::map<std::string, std::vector<uint8_t>> certificatesByDigest(const std::string &dir,
                                                                 const std::set<std::string> &digests)
{
    std::map<std::string, std::vector<uint8_t>> out;
    // Existence is tested first because NssUserDb::open would create a database in a folder
    // without one. Any failure in this function yields an empty map, not an error code.
    if (digests.empty() || !NssUserDb::Exists(dir))
        return out;
    // Must be declared before the database: locals are destroyed in reverse order, so the slot is
    // closed while the context still lives.
    NssContext ctx;
    if (!ctx.ok())
        return out;
    NssUserDb db;
    const int32_t rc = db.open(dir);
    // Reading is all that is needed here, and open keeps its slot on StoreReadOnly.
    if (rc != StoreOk && rc != StoreReadOnly)
        return out;
    CERTCertList *list = PK11_ListCertsInSlot(db.slot());
    if (!list)
        return out;
    for (CERTCertListNode *n = CERT_LIST_HEAD(list); !CERT_LIST_END(n, list); n = CERT_LIST_NEXT(n)) {
        const std::string digest = CertDigest(n->cert->derCert.data, n->cert->derCert.len);
        // The bytes are copied because they belong to the certificates that CERT_DestroyCertList
        // releases below.
        if (digests.count(digest) != 0)
            out[digest].assign(n->cert->derCert.data, n->cert->derCert.data + n->cert->derCert.len);
    }
    CERT_DestroyCertList(list);
    return out;
}

// The slots the source database's entry of the provider marks public.
std::vector<uint64_t> publicSlotsOf(const std::string &dir, const std::string &provider)
{
    if (!NssUserDb::Exists(dir))
        return {};
    NssContext ctx;
    NssModuleDb modules;
    if (!ctx.ok() || !modules.open(dir))
        return {};
    // The provider's entry, under its current name or the bare name of an earlier version.
    const std::string current = ProviderModuleName(provider);
    // Two passes, so the current name wins wherever it stands in the list; the bare name counts
    // only when no entry has the current one.
    for (const ModuleEntry &m : modules.modules()) {
        if (m.name == current)
            return m.publicCertSlots;
    }
    for (const ModuleEntry &m : modules.modules()) {
        if (m.name == provider)
            return m.publicCertSlots;
    }
    return {};
}

// An unresolvable location becomes an empty string, which callers must test for.
std::string recordDirOf(const StoreOptions &options)
{
    ResolvedLocation loc;
    return ResolveLocation(options, loc) == StoreOk ? loc.recordDir : std::string();
}

int32_t forget(const PendingProfile &pending, const std::string &recordDir)
{
    RegistrationRecord record(recordDir);
    // The list is loaded afresh under the lock, so marks that others saved since `pending` was
    // read are kept.
    if (const int32_t rc = record.lockAndLoad(); rc != StoreOk)
        return rc;
    auto &list = record.pending();
    // The profile and provider name the work; a later mark may have changed the rest.
    const auto end = std::remove_if(list.begin(), list.end(), [&](const PendingProfile &p) {
        return p.profileDir == pending.profileDir && p.provider == pending.provider;
    });
    // Already gone counts as success, and the record is not rewritten.
    if (end == list.end())
        return StoreOk;
    list.erase(end, list.end());
    return record.save();
}

// Opens the record of the options' record folder and takes its lock. `record` stays empty when
// there is no record folder: nothing was ever registered.
int32_t openExistingRecord(const StoreOptions &options, std::optional<RegistrationRecord> &record)
{
    ResolvedLocation loc;
    if (const int32_t rc = ResolveLocation(options, loc); rc != StoreOk)
        return rc;
    // StoreOk with an empty `record` is a valid answer, so callers must test both before using it.
    if (::access(loc.recordDir.c_str(), F_OK) != 0)
        return StoreOk;
    record.emplace(loc.recordDir);
    const int32_t rc = record->lockAndLoad();
    // Emptied on failure, so that a caller finds a record here only when it was loaded.
    if (rc != StoreOk)
        record.reset();
    return rc;
}

} // namespace

int32_t AddPendingProfile(const PendingProfile &pending, const StoreOptions &options)
{
    // The library may be empty; the other three fields are needed to find and do the work.
    if (pending.profileDir.empty() || pending.sourceDir.empty() || pending.provider.empty())
        return StoreBadArgument;
    ResolvedLocation loc;
    if (const int32_t rc = ResolveLocation(options, loc); rc != StoreOk)
        return rc;
    // Unlike openExistingRecord, queueing has to make sure the record folder is there.
    if (const int32_t rc = EnsureRecordDir(loc); rc != StoreOk)
        return rc;
    RegistrationRecord record(loc.recordDir);
    if (const int32_t rc = record.lockAndLoad(); rc != StoreOk)
        return rc;
    // The list holds one entry per profile and provider, so a second mark updates the first
    // instead of adding another.
    auto &list = record.pending();
    const auto it = std::find_if(list.begin(), list.end(), [&](const PendingProfile &p) {
        return p.profileDir == pending.profileDir && p.provider == pending.provider;
    });
    PendingProfile entry = pending;
    if (it != list.end()) {
        // A mark without a library must not lose one already known: an entry with
        // "/usr/lib/libx.so" marked again with "" keeps that path.
        if (entry.library.empty())
            entry.library = it->library;
        // An identical mark leaves the record unwritten.
        if (*it == entry)
            return StoreOk;
        *it = entry;
    } else {
        list.push_back(entry);
    }
    return record.save();
}

int32_t PendingProfiles(std::vector<PendingProfile> &out, const StoreOptions &options)
{
    out.clear();
    std::optional<RegistrationRecord> record;
    // Without a record the code returned is StoreOk and `out` stays empty: nothing is pending.
    if (const int32_t rc = openExistingRecord(options, record); rc != StoreOk || !record)
        return rc;
    out = record->pending();
    return StoreOk;
}

PendingWorkRules CurrentPendingRules(const std::string &provider, const std::string &library,
                                     const StoreOptions &options)
{
    PendingWorkRules rules;
    // Every profile list (Firefox and Thunderbird) and the other programs' own databases.
    rules.profiles = ScanFirefoxProfiles().dirs;
    const std::vector<std::string> others = ScanOtherNssDatabases().dirs;
    rules.profiles.insert(rules.profiles.end(), others.begin(), others.end());
    ResolvedLocation loc;
    // If the location cannot be resolved, userDatabase keeps its default and the other rules are
    // still filled in.
    if (ResolveLocation(options, loc) == StoreOk)
        rules.userDatabase = loc.databaseDir;
    rules.provider = provider;
    rules.library = library;
    return rules;
}

int32_t TidyPendingProfiles(const std::function<PendingWorkRules()> &rules,
                            const std::vector<std::string> &ownFiles, std::vector<PendingProfile> &kept,
                            std::vector<DroppedPending> &dropped, const StoreOptions &options)
{
    kept.clear();
    dropped.clear();
    std::optional<RegistrationRecord> record;
    if (const int32_t rc = openExistingRecord(options, record); rc != StoreOk || !record)
        return rc;
    // `rules` is a function so that this return can come before it is called: with nothing
    // pending, the profile scans of CurrentPendingRules are not run.
    if (record->pending().empty())
        return StoreOk;
    const PendingWorkRules now = rules();
    // Entries are moved out of the record's list, which must not be used again until it is
    // refilled from `kept` below.
    for (PendingProfile &p : record->pending()) {
        std::string why = PendingWorkRefusal(p, now);
        // Looked at only when the rules raise no objection, so a refusal's own reason is the one
        // reported.
        if (why.empty() && !ProfileHasOwnFiles(p.profileDir, ownFiles))
            why = "the profile lacks its own files (removed, or being removed)";
        if (why.empty())
            kept.push_back(std::move(p));
        else
            dropped.push_back({std::move(p), std::move(why)});
    }
    // Nothing was dropped, so the saved record is still right and the moved-from list is simply
    // discarded unsaved.
    if (dropped.empty())
        return StoreOk;
    // Copied, not moved, because `kept` is also the caller's result.
    record->pending() = kept;
    return record->save();
}

FollowOutcome FollowPendingProfile(const PendingProfile &pending, const PendingWorkRules &rules,
                                   std::string *reason, const StoreOptions &options)
{
    std::string local;
    // Callers may pass no `reason`; the local string then takes the text, so the code below need
    // not test for null.
    std::string &why = reason ? *reason : local;
    why.clear();
    const std::string recordDir = recordDirOf(options);
    // Each failure goes through here and takes the entry off the list, so it is not tried again
    // until it is marked anew.
    auto failed = [&](std::string text) {
        why = std::move(text);
        forget(pending, recordDir);
        return FollowOutcome::Failed;
    };
    if (std::string refusal = PendingWorkRefusal(pending, rules); !refusal.empty())
        return failed(std::move(refusal));
    // The work goes to the real folder the profile list names (a line of an earlier version may
    // name it through a link).
    const std::string dir = RealPath(pending.profileDir);
    // A profile being removed has lost some of its files: nothing may be created in it.
    if (dir.empty() || !ProfileHasOwnFiles(dir, MozillaProfileFiles()))
        return failed("the profile lacks its own files (removed, or being removed)");
    // Held until the function returns, so it covers every change to the profile below. When it
    // cannot be had, the entry stays queued for a later call.
    const FirefoxProfileHold hold(dir, false);
    if (!hold.held())
        return FollowOutcome::InUse;
    if (recordDir.empty())
        return failed("no record folder");

    std::vector<RegistrationEntry> want, have;
    if (entriesFor(pending.sourceDir, recordDir, pending.provider, want) != StoreOk ||
        entriesFor(dir, recordDir, pending.provider, have) != StoreOk)
        return failed("the registration record cannot be read");
    // Only the database that is there is changed: a file of it missing now means the profile is
    // being removed.
    UserCertStore profile(StoreOptions{dir, recordDir, true});
    // The profile takes the authorities only; the key's certificates reach it through the module.
    const bool personal = std::any_of(want.begin(), want.end(),
                                      [](const RegistrationEntry &e) { return e.store == StoreName::My; });
    // Done after `personal` is computed, which needs these entries. From here `want` has no My
    // entries, so one of this provider in `have` finds no match and makes the profile stale.
    want.erase(std::remove_if(want.begin(), want.end(),
                              [](const RegistrationEntry &e) { return e.store == StoreName::My; }),
               want.end());

    // Something the source no longer has: take the provider's registrations out, as a removal
    // would, and register what the source has again.
    const bool stale = std::any_of(have.begin(), have.end(), [&](const RegistrationEntry &h) {
        return std::none_of(want.begin(), want.end(),
                            [&](const RegistrationEntry &w) { return sameRegistration(h, w); });
    });
    // Removal works on the whole provider, not on single entries, so `have` is read again
    // afterwards. For example, with A and B in the profile and B and C in the source, A triggers
    // the removal; B, if it went too, is then found missing along with C and added back.
    if (stale) {
        if (const int32_t rc = profile.removeProvider(pending.provider); rc != StoreOk)
            return failed("removal refused (store code " + std::to_string(rc) + ")");
        if (entriesFor(dir, recordDir, pending.provider, have) != StoreOk)
            return failed("the registration record cannot be read");
    }

    // The opposite comparison: what the source has and the profile lacks. With nothing missing,
    // `digests` stays empty and certificatesByDigest returns without opening the source.
    std::vector<RegistrationEntry> missing;
    std::set<std::string> digests;
    for (const RegistrationEntry &w : want) {
        if (std::none_of(have.begin(), have.end(),
                         [&](const RegistrationEntry &h) { return sameRegistration(h, w); })) {
            missing.push_back(w);
            digests.insert(w.digest);
        }
    }
    const auto certificates = certificatesByDigest(pending.sourceDir, digests);
    int32_t firstFailure = StoreOk;
    // One refused certificate does not stop the others; the first error code is kept for the
    // report.
    for (const RegistrationEntry &m : missing) {
        const auto found = certificates.find(m.digest);
        if (found == certificates.end())
            continue; // deleted from the source meanwhile: nothing to copy
        const int32_t rc = profile.add(m.store, found->second.data(), found->second.size(), {});
        if (rc != StoreOk && firstFailure == StoreOk)
            firstFailure = rc;
    }
    // The module comes last, and only if no certificate was refused, the source has a My entry of
    // this provider and the library is known. The public slots are taken from the source's own
    // entry, so both databases treat them alike.
    if (personal && !pending.library.empty() && firstFailure == StoreOk)
        firstFailure = profile.ensureModule(pending.provider, pending.library, nullptr,
                                            publicSlotsOf(pending.sourceDir, pending.provider));
    // Certificates added before the refusal stay in the profile; nothing is rolled back here.
    if (firstFailure != StoreOk)
        return failed("the profile's database refused a change (store code " + std::to_string(firstFailure) +
                      ")");
    // Forgotten only after all changes: if the process ends earlier, the entry is still queued,
    // and a repeat adds just what is still missing.
    forget(pending, recordDir);
    return FollowOutcome::Done;
}

} // namespace certstore
