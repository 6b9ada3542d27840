// Firefox profiles that were open while the user's database changed, brought up to date once
// Firefox lets go of them. Each waiting profile is a PENDING line of the registration record
// (RegistrationRecord.h), so the work survives a restart of the program.
//
// Bringing a profile up to date makes it follow its source database (the user's database): the
// ROOT and CA certificates registered there are registered in the profile, copied from the source
// database; what the profile holds from an earlier registration and the source no longer has
// (personal copies of an earlier version included) is removed (as a removal would have done),
// and the provider's module is added, with the slots the source's entry marks public, when the
// source holds a personal certificate of the provider. The key's own certificates are never
// copied into a profile: they reach it through the module entry (a copy keeps Firefox from
// logging in). Only entries of the record are touched: certificates a person
// imported stay. Firefox's lock is held meanwhile (FirefoxProfileHold).
//
// A PENDING line is read back from a file any program of the user can write: it is carried out
// only as PendingWorkRefusal (ProfileRules.h) allows, and dropped with its reason otherwise.
#pragma once

#include "ProfileRules.h"
#include "RegistrationRecord.h"
#include "StoreLocation.h"

#include <functional>
#include <string>
#include <vector>

namespace certstore {

// Records that a profile waits; an entry for the same profile and provider is replaced (keeping
// its module library when the new one is empty). The record folder is that of `options`.
int32_t AddPendingProfile(const PendingProfile &pending, const StoreOptions &options = {});

// The waiting profiles, in the order they were recorded.
int32_t PendingProfiles(std::vector<PendingProfile> &out, const StoreOptions &options = {});

// The rules for waiting work now (ProfileRules.h): the profiles the Firefox profile lists name,
// the user's database, and the configured provider and its module library.
PendingWorkRules CurrentPendingRules(const std::string &provider, const std::string &library,
                                     const StoreOptions &options = {});

struct DroppedPending
{
    PendingProfile pending;
    std::string reason;
};

// Reads the waiting profiles in one pass and drops every one the rules refuse or whose profile
// lacks `ownFiles` (it vanished), with one save of the record; `kept` receives the rest in order,
// `dropped` what went and why. `rules` is called only when something waits. Returns StoreOk or
// the record's failure.
int32_t TidyPendingProfiles(const std::function<PendingWorkRules()> &rules,
                            const std::vector<std::string> &ownFiles, std::vector<PendingProfile> &kept,
                            std::vector<DroppedPending> &dropped, const StoreOptions &options = {});

enum class FollowOutcome
{
    Done,   // brought up to date and forgotten
    InUse,  // Firefox holds the profile: still waiting
    Failed, // refused by the rules, vanished, or the profile or the source cannot be changed or
            // read: forgotten, `reason` says why
};

// Brings one waiting profile up to date unless Firefox holds it. The rules are checked first,
// and the profile must still hold what Firefox keeps in a profile it opened
// (MozillaProfileFiles()): nothing is created in a profile being removed, not even Firefox's lock
// file or a missing database file.
FollowOutcome FollowPendingProfile(const PendingProfile &pending, const PendingWorkRules &rules,
                                   std::string *reason = nullptr, const StoreOptions &options = {});

} // namespace certstore
