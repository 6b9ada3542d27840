/*
 * Lets one process per guard name hold a lock file and, for the manager, carries a second start's
 * request to the first over a socket beside it. CheckInstance tries the lock: the winner goes
 * through Claimed, which opens the raise channel for a manager and starts the folder watch. When
 * the watch fires, TakeAgain checks what is left, gets a folder from chooseFolder_ and claims the
 * lock anew. SetFolder has to set the paths before this, because an empty lockPath_ counts as a
 * failed lock.
 */
#include "InstanceGuard.h"

#include "ChannelClient.h"
#include "ChannelServer.h"
#include "FolderWatch.h"
#include "LockFile.h"
#include "RuntimeFolder.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

namespace {
const QString kRaiseText = QStringLiteral("raise");
}

TInstanceGuard::TInstanceGuard(const QString &guardName, QObject *parent)
    : TInstanceGuard(guardName, PrivateRuntimeFolder(), parent)
{
    // Replaces the chooser set by the other constructor: after a loss the runtime folder is looked
    // up anew and may be a different one.
    chooseFolder_ = [] { return PrivateRuntimeFolder(); };
}

TInstanceGuard::TInstanceGuard(const QString &guardName, const QString &folder, QObject *parent)
    : QObject(parent), guardName_(guardName), lock_(std::make_unique<TLockFile>())
{
    if (folder.isEmpty() || guardName.isEmpty() || guardName.contains(QLatin1Char('/')))
        return;
    // An empty result of MakePrivateFolder counts as success and gives the folder back; anything
    // else gives an empty string, which TakeAgain reads as no folder.
    chooseFolder_ = [folder] { return MakePrivateFolder(folder).isEmpty() ? folder : QString(); };
    SetFolder(folder);
}

// Defined here, where TLockFile is a complete type, because unique_ptr needs that to delete it.
TInstanceGuard::~TInstanceGuard() = default;

void TInstanceGuard::SetFolder(const QString &folder)
{
    folder_ = folder;
    lockPath_ = folder + QLatin1Char('/') + guardName_ + QStringLiteral(".lock");
    raisePath_ = folder + QLatin1Char('/') + guardName_ + QStringLiteral(".raise");
}

bool TInstanceGuard::IsHeld() const
{
    return lock_->IsLocked();
}

bool TInstanceGuard::CheckInstance(TInstanceRole role)
{
    // A repeated call by the holder neither locks again nor changes the role.
    if (lock_->IsLocked())
        return false;
    // Stored before the lock is tried, since Claimed reads it now and on every later retake.
    role_ = role;
    const TLockFile::Result result =
        lockPath_.isEmpty() ? TLockFile::Result::Failed : lock_->TryLock(lockPath_);
    switch (result) {
    case TLockFile::Result::Failed:
        if (role == TInstanceRole::Manager)
            return false; // no guard: run anyway
        std::fprintf(stderr,
                     "%s: no single-instance guard can be held (%s); ending, so that no second "
                     "monitor runs\n",
                     program_invocation_short_name,
                     lockPath_.isEmpty() ? "no private runtime folder"
                                         : QFile::encodeName(lockPath_).constData());
        return true;
    case TLockFile::Result::Locked:
        Claimed();
        return false;
    case TLockFile::Result::HeldElsewhere:
        // The result of the request is not used: this process ends whether or not the first
        // instance answered.
        if (role == TInstanceRole::Manager)
            SendFrame(raisePath_, kRaiseText, kRaiseTimeoutMs);
        return true;
    }
    return false;
}

// Runs after the first claim and after each retake. Server and watch are created once and reused,
// so their signals are never connected twice.
void TInstanceGuard::Claimed()
{
    if (role_ == TInstanceRole::Manager) {
        if (!raiseServer_) {
            raiseServer_ = new TChannelServer(this);
            connect(raiseServer_, &TChannelServer::MessageReceived, this, [this](const QString &text) {
                if (text == kRaiseText)
                    emit RaiseRequested();
            });
        }
        // Holding the lock makes this process the rightful owner of the socket name.
        if (!raiseServer_->IsListening() || raiseServer_->Path() != raisePath_)
            raiseServer_->Listen(raisePath_);
    }
    if (!watch_) {
        watch_ = new TFolderWatch(this);
        connect(watch_, &TFolderWatch::Gone, this, &TInstanceGuard::TakeAgain);
    }
    watch_->Watch(folder_, {QFileInfo(lockPath_).fileName(), QFileInfo(raisePath_).fileName()});
}

void TInstanceGuard::TakeAgain()
{
    // Nothing of ours went (another file of the folder did): watch on.
    if (lock_->IsLockedAt(lockPath_) && IsPrivateFolder(folder_) &&
        (!raiseServer_ || raiseServer_->IsListening())) {
        watch_->Watch(folder_, {QFileInfo(lockPath_).fileName(), QFileInfo(raisePath_).fileName()});
        return;
    }
    // From here on the folder, the lock or the raise socket needs renewing. The new folder may
    // have another path, so SetFolder rebuilds all paths before the lock is looked at.
    const QString folder = chooseFolder_ ? chooseFolder_() : QString();
    if (folder.isEmpty()) {
        std::fprintf(stderr, "%s: the runtime folder %s went and no private folder can be made again\n",
                     program_invocation_short_name, QFile::encodeName(folder_).constData());
        return;
    }
    SetFolder(folder);
    // The lock still holds at its path, for example when only the raise socket went; Claimed then
    // reopens the socket and renews the watch.
    if (lock_->IsLockedAt(lockPath_)) {
        Claimed();
        return;
    }
    switch (lock_->TryLock(lockPath_)) {
    case TLockFile::Result::Locked:
        Claimed();
        return;
    case TLockFile::Result::HeldElsewhere:
        std::fprintf(stderr, "%s: the runtime folder went and another instance holds the guard now\n",
                     program_invocation_short_name);
        // Emitted only when another instance won the lock; a lock that cannot be taken is just
        // reported and this program runs on.
        emit Lost();
        return;
    case TLockFile::Result::Failed:
        std::fprintf(stderr, "%s: the single-instance guard cannot be taken again (%s)\n",
                     program_invocation_short_name, QFile::encodeName(lockPath_).constData());
        return;
    }
}
