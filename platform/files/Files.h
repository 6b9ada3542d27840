// Small file-system services the configuration layer needs from the operating system.
#pragma once

#include <QByteArray>
#include <QString>

// Appends bytes to the file at path in one open-write-close, creating the file (mode 0600)
// when it is missing. The last path component is never followed when it is a symbolic link,
// and only a regular file is written (a FIFO or device planted there is refused without
// blocking). Returns false on any failure; nothing is reported.
bool AppendLineNoFollow(const QString &path, const QByteArray &bytes);

// The user's configuration base folder without a trailing '/': $XDG_CONFIG_HOME when it is an
// absolute path, else $HOME/.config; with neither set, the home folder from the user database.
QString UserConfigHome();
