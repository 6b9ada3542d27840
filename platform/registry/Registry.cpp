#include "Registry.h"

#include "Files.h"
#include "common/config/IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

namespace {

QString g_override[5];

const char *rootName(RegistryRoot root)
{
    switch (root) {
    case RegistryRoot::CurrentUser:
        return "HKEY_CURRENT_USER";
    case RegistryRoot::LocalMachine:
        return "HKEY_LOCAL_MACHINE";
    case RegistryRoot::Users:
        return "HKEY_USERS";
    case RegistryRoot::CurrentConfig:
        return "HKEY_CURRENT_CONFIG";
    case RegistryRoot::ClassesRoot:
        return "HKEY_CLASSES_ROOT";
    }
    return "HKEY_CURRENT_USER";
}

// Key paths are written "Software\Vendor\Product"; outer backslashes do not name a key.
QString normalisedKey(const QString &keyPath)
{
    QString k = keyPath;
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
    if (!QDir().mkpath(QFileInfo(hive).absolutePath()))
        return false;
    QLockFile lock(hive + QStringLiteral(".lock"));
    if (!lock.tryLock(2000))
        return false;
    IniFile ini(hive);
    return ini.setString(key, valueKey(valueName), value) && ini.save();
}

bool RegistryReadString(RegistryRoot root, const QString &keyPath, const QString &valueName, QString *value)
{
    const IniFile ini(RegistryHivePath(root));
    const QString key = normalisedKey(keyPath);
    if (key.isEmpty() || !ini.contains(key, valueKey(valueName)))
        return false;
    *value = ini.readString(key, valueKey(valueName));
    return true;
}

void RegistrySetHivePathForTesting(RegistryRoot root, const QString &path)
{
    g_override[static_cast<int>(root)] = path;
}
