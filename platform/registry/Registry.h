// A small registry in INI-backed hives: each root is one INI file whose sections are key paths
// (compared case-insensitively, as registry keys are) and whose keys are value names; values are
// strings. HKEY_CURRENT_USER lives in the user's configuration folder
// (<config home>/TokenRegistry/HKEY_CURRENT_USER.ini); the other roots live under
// /etc/TokenRegistry/<root>.ini, which users cannot write, so writes there fail as on a
// locked-down machine.
#pragma once

#include <QString>

enum class RegistryRoot
{
    CurrentUser,
    LocalMachine,
    Users,
    CurrentConfig,
    ClassesRoot
};

// The root of a name such as "HKEY_LOCAL_MACHINE" (exact spelling); HKEY_CURRENT_USER for any
// other name.
RegistryRoot RegistryRootFromName(const QString &name);

// The hive file of a root.
QString RegistryHivePath(RegistryRoot root);

// Creates the key when missing and sets a string value; an empty value name is the key's
// default value. A read-modify-write of the hive runs under a lock file, so two programs
// writing at once lose nothing. Returns false when the key path is empty or unusable or the
// hive cannot be written.
bool RegistryWriteString(RegistryRoot root, const QString &keyPath, const QString &valueName,
                         const QString &value);

// Reads a string value; false when the key or value does not exist.
bool RegistryReadString(RegistryRoot root, const QString &keyPath, const QString &valueName, QString *value);

// Moves a root's hive to another file (tests); an empty path restores the default place.
void RegistrySetHivePathForTesting(RegistryRoot root, const QString &path);
