// The desktop's default web browser and its version, found without opening a browser window.
#pragma once

#include <QString>
#include <QStringList>

namespace platform {

struct DesktopEntry
{
    QString name;     // Name= of [Desktop Entry]
    QStringList exec; // Exec= split into arguments, field codes removed
};

struct BrowserInfo
{
    QString desktopId; // e.g. "firefox-esr.desktop"; empty when found through x-www-browser
    QString name;      // the entry's Name=, else the program's file name
    QString program;   // the program started for web addresses
    QString version;   // e.g. "115.6.0esr"; empty when unknown
};

// Splits an Exec= value by the desktop entry quoting rules and drops field codes (%u, %F, ...).
QStringList splitDesktopExec(const QString &exec);

// Reads the [Desktop Entry] group of a .desktop file; empty when unreadable.
DesktopEntry readDesktopEntry(const QString &path);

// Path of the desktop file with this id under $XDG_DATA_HOME and $XDG_DATA_DIRS "applications";
// empty when none exists or the id is not a plain file name.
QString findDesktopFile(const QString &desktopId);

// Desktop id of the default web browser: `xdg-settings get default-web-browser` when that tool
// exists, else the http handler of the mimeapps.list files. Empty when unknown.
QString defaultBrowserDesktopId(int timeoutMs = 2000);

// First version-like token ("115.6.0esr", "120.0.6099.224") of a line, else empty.
QString extractVersion(const QString &text);

// Runs `program --version` with no display in its environment (so no window can open) and
// returns the version it prints; the process is killed when it outlives timeoutMs.
QString programVersion(const QString &program, int timeoutMs = 2000);

// The default browser with its version; empty fields when unknown.
BrowserInfo defaultBrowser(int timeoutMs = 2000);

} // namespace platform
