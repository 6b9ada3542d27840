// The Firefox profiles one registration or removal writes to, and those it leaves for later.
//
// Every profile of the user's profile lists (Firefox's and Thunderbird's) is looked at, and the
// NSS databases of snap and flatpak Chromium that exist are written like free profiles: one Firefox does not
// hold is held with Firefox's own lock for as long as the returned set lives and written directly; one
// Firefox has open is recorded as waiting (certstore::AddPendingProfile), so that it follows the user's
// database once Firefox quits (OpenProfileFollower). Profiles the lists name but that cannot be
// used are said in the operation log.
#pragma once

#include "FirefoxProfiles.h"
#include "UserCertStore.h"

#include <QString>
#include <vector>

// The stores of the free profiles; their Firefox locks go with the set.
class FreeProfileStores : public std::vector<certstore::UserCertStore>
{
public:
    std::vector<certstore::FirefoxProfileHold> holds;
};

// Looks at every profile for a change made for `provider` (its module `library`, may be empty).
FreeProfileStores OpenFreeProfileStores(const QString &provider, const QString &library);
