// Keeping p11-kit-proxy from serving the provider's module.
//
// An NSS database that loads p11-kit-proxy reaches every module registered with p11-kit through
// it. When the provider's module is one of them, NSS meets the key twice: through the provider's
// own entry, whose slot is marked public, and through the proxy's slot, which is not; NSS then
// logs in to the proxy's slot to list its certificates, so a browser asks for the PIN before a
// certificate is chosen, and the own entry's slot stays unused.
//
// p11-kit (pkcs11.conf(5)) reads module files from the system's folders and from the user's
// ($XDG_CONFIG_HOME/pkcs11/modules, else ~/.config/pkcs11/modules); a user file of the same name
// is merged over the system's (user-config "merge", the default), and a module's enable-in and
// disable-in lists take "p11-kit-proxy" for loading through the proxy. A user file of the system
// file's name that only says `disable-in: p11-kit-proxy` (or, when the system file limits the
// module with enable-in, that list without the proxy) keeps the proxy away from the module while
// every other p11-kit program still loads it.
#pragma once

#include "RegistrationRecord.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace certstore {

struct P11KitDirs
{
    // The system's module folders, the one whose settings win first.
    std::vector<std::string> systemModules;
    // The user's module folder; empty when p11-kit reads no user configuration.
    std::string userModules;
    // The folder relative module paths are taken from.
    std::string moduleDir;
};

// This system's folders: /etc/pkcs11/modules and /usr/share/p11-kit/modules, the user's folder
// as p11-kit finds it, none when p11-kit reads no user configuration (P11_KIT_NO_USER_CONFIG set,
// /etc/pkcs11/pkcs11.conf saying "user-config: none", a program running as root or set-id), and no
// system folders when that file says "only".
P11KitDirs SystemP11KitDirs();

// Whether a module entry's library is p11-kit's proxy (p11-kit-proxy.so, or libp11-kit.so, which
// is the same library).
bool IsP11KitProxyLibrary(const std::string &library);

// The text of a regular file of sensible size, read without following a link or waiting on a
// FIFO. False when it is anything else.
bool ReadConfigText(const std::string &path, std::string &text);

// The settings of a p11-kit configuration file ("name: value" lines, '#' comments). nullopt when
// it is missing, not a regular file, or far larger than any real one.
std::optional<std::map<std::string, std::string>> ReadP11KitConfig(const std::string &path);

// The user file that keeps the proxy from serving `library`: its name and text.
struct ProxyOverrideFile
{
    std::string fileName;
    std::string text;
};

// The override needed for the first system module file (by the dirs' order, then by name) that
// names `library` (the same file, relative paths taken from dirs.moduleDir) and that the proxy
// loads. nullopt when no such file exists, when its module is disabled for the proxy already, or
// when p11-kit reads no user configuration.
std::optional<ProxyOverrideFile> ProxyOverrideFor(const std::string &library, const P11KitDirs &dirs);

// Whether a user's module file of that name that this product did not write already keeps the
// proxy away (blank module, or disable-in naming it, or enable-in without it).
bool KeepsProxyAway(const std::map<std::string, std::string> &config);

// Writes `text` as the new file `path`, never replacing a file that is there, after creating its
// missing folders (mode 0700); `madeDirs` gets how many of the path's last folders were created.
// False, with the reason in `why`, when a file is there or it cannot be written (a file half
// written is removed).
bool WriteNewConfigFile(const std::string &path, const std::string &text, int &madeDirs, std::string &why);

enum class OverrideRemoval
{
    Removed, // the file held the recorded text and is gone, with the folders made for it if empty
    Gone,    // no file was there
    Changed, // the file holds something else now: it is the user's and stays
    Failed   // it could not be removed
};

// Removes a file registration wrote, only while it holds exactly the recorded text.
OverrideRemoval RemoveWrittenConfigFile(const ProxyOverride &written);

} // namespace certstore
