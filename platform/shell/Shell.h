// Starting programs and web addresses the desktop way, and ending the user's processes by name.
// Nothing here goes through a shell: arguments travel as a list and are never interpreted.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace platform {

// Starts a program detached from this process with the given arguments. Returns false (and
// starts nothing) for an empty program name or when the program cannot be started.
bool startDetached(const QString &program, const QStringList &arguments = {},
                   const QString &workingDirectory = QString(), qint64 *pid = nullptr);

// Whether the text is an absolute http or https address with a host (letter case of the scheme
// does not matter; blanks inside are allowed and get encoded). Anything else (file:, javascript:,
// a path, a name without a scheme) is no web address.
bool isWebAddress(const QUrl &url);
bool isWebAddress(const QString &text);

// Opens a URL with the desktop's default handler (xdg-open). False for an empty or invalid URL.
bool openUrl(const QUrl &url);

// Starts the browser program (such as "x-www-browser") with the address as its one argument.
// Only web addresses (isWebAddress) are passed, fully encoded, so an address can never
// be read as a command-line option of the browser.
bool startBrowser(const QString &browser, const QUrl &url);

// Sends signal to every process of the current user whose executable, first argument or
// command name equals name exactly; never to this process. Returns how many were signalled.
int signalProcessesByName(const QString &name, int signal);

// Ends the current user's processes named name: SIGKILL to every match, then SIGTERM to every
// process that still matches on a fresh look-up (so a recycled process id is never hit on the
// strength of an old list). Returns the number of processes sent SIGKILL.
int endProcessesByName(const QString &name);

} // namespace platform
