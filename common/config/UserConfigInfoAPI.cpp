/*
 * Locates, reads and writes the per-user settings file. BuildUserFolder supplies the folder and
 * UserConfigFilePath appends the file name without adding a separator, so it relies on the
 * trailing '/' given by the former. Reader and writer name the same seven keys of one section; a
 * setting added to one has to be added to the other, or it is lost between runs.
 */
#include "UserConfigInfoAPI.h"

#include "Files.h"
#include "IniFile.h"

#include <QDir>

namespace {
const QString kSection = QStringLiteral("UserConfig");

QString withoutTrailingDelimiters(QString path)
{
    // Repeated and mixed delimiters all go: "QX\/" becomes "QX", and "/" becomes empty, which
    // BuildUserFolder treats as no subfolder.
    while (path.endsWith(u'/') || path.endsWith(u'\\'))
        path.chop(1);
    return path;
}
} // namespace

QString BuildUserFolder(const QString &cfgPath)
{
    // The base is stripped before its '/' is added, so "/home/u/.config/" with "QX\" gives
    // "/home/u/.config/QX/", without a doubled slash.
    QString folder = withoutTrailingDelimiters(UserConfigHome()) + u'/';
    const QString sub = withoutTrailingDelimiters(cfgPath);
    if (!sub.isEmpty())
        folder += sub + u'/';
    QDir().mkpath(folder);
    return folder;
}

QString UserConfigFilePath(const QString &userFolder)
{
    return userFolder + QStringLiteral("UserConfig.ini");
}

int ReadUserConfigInfo(const QString &path, TUserConfigInfo &info)
{
    const IniFile ini(path);
    info.URLOpenMode = ini.readInteger(kSection, QStringLiteral("URLOpenMode"), 0);
    info.URL = ini.readString(kSection, QStringLiteral("URL"));
    info.BrowserMode = ini.readInteger(kSection, QStringLiteral("BrowserMode"), 0);
    info.CertTips = ini.readInteger(kSection, QStringLiteral("CertTips"), 0);
    info.CertDay = ini.readInteger(kSection, QStringLiteral("CertDay"), 0);
    info.LanguageID = ini.readInteger(kSection, QStringLiteral("LanguageID"), 0);
    // The fallback here is 1 while a freshly made TUserConfigInfo holds 0, so a struct that was
    // never read differs from one read from a missing file.
    info.DefaultPINMode = ini.readInteger(kSection, QStringLiteral("DefaultPINMode"), 1);
    return ini.status() == IniFile::Status::Unreadable ? 1 : 0;
}

int WriteUserConfigInfo(const QString &path, const TUserConfigInfo &info)
{
    IniFile ini(path);
    // The URL passes through the 8-bit code page (UTF-8) as the original stored it.
    const QString url = QString::fromLocal8Bit(info.URL.toLocal8Bit());
    // The chain stops at the first value refused, so save is not reached and the file on disk
    // stays as it was.
    const bool ok = ini.setInteger(kSection, QStringLiteral("URLOpenMode"), info.URLOpenMode) &&
                    ini.setString(kSection, QStringLiteral("URL"), url) &&
                    ini.setInteger(kSection, QStringLiteral("BrowserMode"), info.BrowserMode) &&
                    ini.setInteger(kSection, QStringLiteral("CertTips"), info.CertTips) &&
                    ini.setInteger(kSection, QStringLiteral("CertDay"), info.CertDay) &&
                    ini.setInteger(kSection, QStringLiteral("LanguageID"), info.LanguageID) &&
                    ini.setInteger(kSection, QStringLiteral("DefaultPINMode"), info.DefaultPINMode) &&
                    ini.save();
    return ok ? 0 : 1;
}
