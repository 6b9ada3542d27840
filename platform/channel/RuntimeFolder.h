// The user-private folder for lock files and command sockets.
#pragma once

#include <QString>

// $XDG_RUNTIME_DIR/tokendesk, or /tmp/tokendesk-<uid> when the runtime folder is unset or not
// private. The folder is created with mode 0700; an existing one is used only when it is a real
// folder (no symbolic link) owned by this user with no access for group or others. Returns an
// empty string when no such folder can be had; callers then run without guard and commands.
QString PrivateRuntimeFolder();

// Checks one folder by the rules above (exposed for tests).
bool IsPrivateFolder(const QString &path);
