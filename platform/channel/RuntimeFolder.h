// The user-private folder for lock files and command sockets.
#pragma once

#include <QString>
#include <QStringList>

// Why a folder cannot be the private folder; empty when it can: it must be a real folder (no
// symbolic link) owned by this user with mode 0700. It is checked on the opened folder (lstat,
// then open with O_NOFOLLOW and O_DIRECTORY, then fstat of the same folder), so a folder swapped
// in between is refused too.
QString FolderRefusal(const QString &path);

// FolderRefusal(path) is empty.
bool IsPrivateFolder(const QString &path);

// Creates the folder with mode 0700 when it is missing (an existing one is left as it is), then
// checks it as FolderRefusal does; empty when the folder can be used.
QString MakePrivateFolder(const QString &path);

// Where the private folder is looked for.
struct RuntimeFolderPlaces
{
    QString runtimeDir;     // $XDG_RUNTIME_DIR (empty when unset); the folder is <runtimeDir>/tokendesk
    QString sharedFallback; // /tmp/tokendesk-<uid>, in a folder every user can write to
    QString cacheDir;       // $XDG_CACHE_HOME, else ~/.cache; the folder is <cacheDir>/tokendesk-runtime
};

// The places of this process: its environment and its user id.
RuntimeFolderPlaces DefaultRuntimeFolderPlaces();

struct RuntimeFolderChoice
{
    QString folder;       // empty when no place gives a private folder
    QStringList refusals; // "<folder>: <reason>" per refused folder, in the order tried
};

// Picks the private folder, creating it with mode 0700 when missing:
// 1. <runtimeDir>/tokendesk, when runtimeDir is an absolute path to a private folder;
// 2. the cache folder when it already exists and is private: once the shared fallback was
//    refused, programs started later use the same folder as the earlier ones, even when the
//    refused folder has gone meanwhile;
// 3. the shared fallback;
// 4. the cache folder.
// A folder that exists but is not private (another user's, readable by others, a symbolic link)
// is never used and never changed.
RuntimeFolderChoice ChooseRuntimeFolder(const RuntimeFolderPlaces &places);

// ChooseRuntimeFolder(DefaultRuntimeFolderPlaces()).folder. Each refusal is said once per
// process on standard error, naming the folder, why it was refused and the folder used instead.
// Empty when no private folder can be had; the manager then runs without guard and commands, the
// monitor does not run (TInstanceGuard).
QString PrivateRuntimeFolder();
