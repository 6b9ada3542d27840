// Firefox and Thunderbird keep an NSS database of their own in each profile folder. The profiles
// are those listed by the profile lists of the builds a user may have:
//   current Firefox      $XDG_CONFIG_HOME/mozilla/firefox (default $HOME/.config/mozilla/firefox)
//   older Firefox        $HOME/.mozilla/firefox
//   snap Firefox         $HOME/snap/firefox/common/.mozilla/firefox
//   flatpak Firefox      $HOME/.var/app/org.mozilla.firefox/.mozilla/firefox
//   Thunderbird          $HOME/.thunderbird (the Debian package)
//   snap Thunderbird     $HOME/snap/thunderbird/common/.thunderbird
//   flatpak Thunderbird  $HOME/.var/app/org.mozilla.Thunderbird/.thunderbird
// Both use one format and one profile lock, so one reader serves both (the names below say
// Firefox). Chromium from snap and from flatpak keeps one NSS database of its own, outside the
// user's database ($HOME/.pki/nssdb):
//   snap Chromium        $HOME/snap/chromium/current/.pki/nssdb
//   flatpak Chromium     $HOME/.var/app/org.chromium.Chromium/.pki/nssdb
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

// The NSS databases of snap and flatpak Chromium that exist, checked as profiles are (inside the
// home folder, a real folder, readable and writable); what is left out is said in `skipped`.
FirefoxProfileScan ScanOtherNssDatabases();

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
