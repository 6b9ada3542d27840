// Facts about the running system for the system check page: operating system name and
// version, machine word size and the program's own version.
#pragma once

#include <QString>

namespace platform {

// Fields of an os-release file (freedesktop format: KEY=value lines, values optionally quoted).
struct OsRelease
{
    QString name;       // NAME
    QString version;    // VERSION, else VERSION_ID
    QString prettyName; // PRETTY_NAME
};

// Parses the text of an os-release file; unknown keys and malformed lines are ignored.
OsRelease parseOsRelease(const QByteArray &text);

// Reads /etc/os-release, falling back to /usr/lib/os-release. Empty fields when neither exists.
OsRelease readOsRelease();

// Word size of the running system in bits (64 on a 64-bit kernel, even for a 32-bit process).
int systemWordSize();

// "NAME VERSION (64-bit)" (or PRETTY_NAME when NAME is missing); "Linux ?" without any
// os-release file, and then without the word-size suffix.
QString operatingSystemName(const OsRelease &release, int wordSize);
QString operatingSystemName();

// The program's own version, four decimal numbers joined by "." (major.minor.patch.build).
QString programFileVersion();

} // namespace platform
