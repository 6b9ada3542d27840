/*
 * Maps each root to an INI file, and a key path and value name to a section and key in it. Nothing
 * is cached: a read or write parses the hive afresh, and a write saves it before returning. The
 * root's number indexes both its name and its override path, so the enum and both arrays must keep
 * one order.
 */
#include "Registry.h"

#include "Files.h"
#include "IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

#include <iterator>

namespace {

QString g_override[5];

// Each root's name, in the order of the roots.
constexpr const char *kRootNames[] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS",
                                      "HKEY_CURRENT_CONFIG", "HKEY_CLASSES_ROOT"};
static_assert(std::size(kRootNames) == std::size(g_override));
static_assert(static_cast<int>(RegistryRoot::ClassesRoot) == 4);

const char *rootName(RegistryRoot root)
{
    return kRootNames[static_cast<int>(root)];
}

// Key paths are written "Software\Vendor\Product"; outer backslashes do not name a key.
QString normalisedKey(const QString &keyPath)
{
    QString k = keyPath;
    // "\Software\Vendor\" becomes "Software\Vendor"; a path of backslashes alone becomes empty,
    // which reads and writes refuse.
    while (k.startsWith(u'\\'))
        k.remove(0, 1);
    while (k.endsWith(u'\\'))
        k.chop(1);
    return k;
}

// The default value has no name; in the hive it is stored as "@", as .reg files write it.
QString valueKey(const QString &valueName)
{
    return valueName.isEmpty() ? QStringLiteral("@") : valueName;
}

} // namespace

RegistryRoot RegistryRootFromName(const QString &name)
{
    for (int i = 0; i < static_cast<int>(std::size(kRootNames)); ++i) {
        if (name == QLatin1String(kRootNames[i]))
            return static_cast<RegistryRoot>(i);
    }
    return RegistryRoot::CurrentUser;
}

QString RegistryHivePath(RegistryRoot root)
{
    const QString &o = g_override[static_cast<int>(root)];
    if (!o.isEmpty())
        return o;
    const QString file = QString::fromLatin1(rootName(root)) + QStringLiteral(".ini");
    if (root == RegistryRoot::CurrentUser)
        return UserConfigHome() + QStringLiteral("/TokenRegistry/") + file;
    return QStringLiteral("/etc/TokenRegistry/") + file;
}

bool RegistryWriteString(RegistryRoot root, const QString &keyPath, const QString &valueName,
                         const QString &value)
{
    const QString key = normalisedKey(keyPath);
    if (key.isEmpty())
        return false;
    const QString hive = RegistryHivePath(root);
    // The folder must exist before the lock file can be created in it.
    if (!QDir().mkpath(QFileInfo(hive).absolutePath()))
        return false;
    // Taken before the hive is parsed, or another program's save in between would be overwritten;
    // the destructor releases it on return.
    QLockFile lock(hive + QStringLiteral(".lock"));
    if (!lock.tryLock(2000))
        return false;
    IniFile ini(hive);
    return ini.setString(key, valueKey(valueName), value) && ini.save();
}

bool RegistryReadString(RegistryRoot root, const QString &keyPath, const QString &valueName, QString *value)
{
    // No lock is needed here, as save() renames a finished file into place.
    const IniFile ini(RegistryHivePath(root));
    const QString key = normalisedKey(keyPath);
    // Asking contains first tells a stored empty value from a missing one; on false, *value stays
    // untouched.
    if (key.isEmpty() || !ini.contains(key, valueKey(valueName)))
        return false;
    *value = ini.readString(key, valueKey(valueName));
    return true;
}

void RegistrySetHivePathForTesting(RegistryRoot root, const QString &path)
{
    g_override[static_cast<int>(root)] = path;
}
