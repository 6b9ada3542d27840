// Firefox keeps an NSS database of its own in each profile folder. The profiles are those listed
// by the profile lists of the Firefox builds a user may have:
//   current Firefox  $XDG_CONFIG_HOME/mozilla/firefox (default $HOME/.config/mozilla/firefox)
//   older Firefox    $HOME/.mozilla/firefox
//   snap             $HOME/snap/firefox/common/.mozilla/firefox
//   flatpak          $HOME/.var/app/org.mozilla.firefox/.mozilla/firefox
// In each folder "profiles.ini" lists the profiles ([Profile<n>] sections, Path relative to the
// folder when IsRelative=1, else absolute) and the default profile of each installation
// ([Install<hash>] Default=); "installs.ini" lists those defaults again ([<hash>] Default=).
#pragma once

#include <string>
#include <vector>

namespace certstore {

struct FirefoxProfileScan
{
    std::vector<std::string> dirs;    // usable profile folders, each once, in list order
    std::vector<std::string> skipped; // one text per list or profile left out, with the reason
};

// The folders above that exist, in that order (each once).
std::vector<std::string> FirefoxProfileRoots();

// Reads every profile list. A profile is used by the rules of CheckProfileFolder (ProfileRules.h):
// its real folder, with every component resolved, inside the home or configuration folder, or
// outside them when it is the user's own; it is given by that real path. The same folder listed
// twice (also through another path) is used once. A list that cannot be read, is larger than
// 1 MiB or is not text is skipped whole. Whatever is left out is said in `skipped`; nothing is
// logged here.
FirefoxProfileScan ScanFirefoxProfiles();

// Whether a running Firefox has the profile open: its ".parentlock" file carries a lock of
// another process or open file (Firefox holds an fcntl lock on it), or its "lock" symbolic link
// ("address:+pid") names a process that is alive. A database Firefox has open must be left alone:
// Firefox would overwrite or miss changes made beside it.
bool FirefoxProfileInUse(const std::string &dir);

// Firefox's own profile lock, taken while this process writes the profile's database, so that a
// Firefox starting meanwhile finds the profile in use instead of reading a half-done change. The
// lock is an open-file-description lock on ".parentlock" (created when missing, as Firefox
// does), so no other check in this process can drop it by closing the file.
class FirefoxProfileHold
{
public:
    FirefoxProfileHold() = default;
    // Takes the lock unless Firefox has the profile open; held() tells. Without
    // `createLockFile`, a profile without its lock file is not held (nothing is created in it).
    explicit FirefoxProfileHold(const std::string &dir, bool createLockFile = true);
    ~FirefoxProfileHold();
    FirefoxProfileHold(FirefoxProfileHold &&other) noexcept;
    FirefoxProfileHold &operator=(FirefoxProfileHold &&other) noexcept;
    FirefoxProfileHold(const FirefoxProfileHold &) = delete;
    FirefoxProfileHold &operator=(const FirefoxProfileHold &) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace certstore
