// Firefox keeps an NSS database of its own in each profile folder. The profiles are those listed
// in $HOME/.mozilla/firefox/profiles.ini ([Profile<n>] sections, Path relative to that folder
// when IsRelative=1, else absolute).
#pragma once

#include <string>
#include <vector>

namespace certstore {

// The existing profile folders, in the file's order, without duplicates. Empty when there is no
// profiles.ini or no home folder.
std::vector<std::string> FirefoxProfileDirs();

// Whether a running Firefox has the profile open: its ".parentlock" file carries a lock of
// another process (Firefox holds an fcntl lock on it), or its "lock" symbolic link
// ("address:+pid") names a process that is alive. A database Firefox has open must be left alone:
// Firefox would overwrite or miss changes made beside it.
bool FirefoxProfileInUse(const std::string &dir);

} // namespace certstore
