// What the system check page reports about the token's PKCS#11 libraries: whether a module is
// registered with p11-kit, and a library's version.
#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Folders p11-kit reads module files from, user folders first: $XDG_CONFIG_HOME/pkcs11/modules,
// ~/.config/pkcs11/modules, /etc/pkcs11/modules, /usr/share/p11-kit/modules.
QStringList p11KitModuleDirectories();

// True when one of the folders holds the regular file "<name>.module". A name that is not a
// plain file name (empty, containing '/', "." or "..") is never registered.
bool isP11KitModuleRegistered(const QString &name, const QStringList &dirs = p11KitModuleDirectories());

// Version carried by a versioned file name: "libfoo.so.1.2.3" gives "1.2.3"; otherwise empty.
QString versionFromFileName(const QString &fileName);

// The version of a shared library, "major.minor" as reported by a PKCS#11 module's C_GetInfo,
// else the version in its real (symlink-resolved) file name; empty when there is none or the
// library does not exist. A relative name is looked up in baseDir first, then by the dynamic
// loader's search path.
//
// A module the process already loaded and initialised is asked as it is: C_Initialize answers
// CKR_CRYPTOKI_ALREADY_INITIALIZED and no C_Finalize follows, so its sessions stay untouched.
// Otherwise the module is initialised and finalised around C_GetInfo. The library is never
// unloaded, as outside libraries stay loaded until the process ends.
QString libraryVersion(const QString &library, const QString &baseDir = QString());

} // namespace platform
