#include "InstanceGuard.h"

#include "ChannelClient.h"
#include "ChannelServer.h"
#include "LockFile.h"
#include "RuntimeFolder.h"

#include <QFile>

#include <cerrno>
#include <cstdio>

namespace {
const QString kRaiseText = QStringLiteral("raise");
}

TInstanceGuard::TInstanceGuard(const QString &guardName, QObject *parent)
    : TInstanceGuard(guardName, PrivateRuntimeFolder(), parent)
{}

TInstanceGuard::TInstanceGuard(const QString &guardName, const QString &folder, QObject *parent)
    : QObject(parent), lock_(std::make_unique<TLockFile>())
{
    if (folder.isEmpty() || guardName.isEmpty() || guardName.contains(QLatin1Char('/')))
        return;
    lockPath_ = folder + QLatin1Char('/') + guardName + QStringLiteral(".lock");
    raisePath_ = folder + QLatin1Char('/') + guardName + QStringLiteral(".raise");
}

TInstanceGuard::~TInstanceGuard() = default;

bool TInstanceGuard::IsHeld() const
{
    return lock_->IsLocked();
}

bool TInstanceGuard::CheckInstance(TInstanceRole role)
{
    if (lock_->IsLocked())
        return false;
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
        if (role == TInstanceRole::Manager) {
            raiseServer_ = new TChannelServer(this);
            connect(raiseServer_, &TChannelServer::MessageReceived, this, [this](const QString &text) {
                if (text == kRaiseText)
                    emit RaiseRequested();
            });
            // Holding the lock makes this process the rightful owner of the socket name.
            raiseServer_->Listen(raisePath_);
        }
        return false;
    case TLockFile::Result::HeldElsewhere:
        if (role == TInstanceRole::Manager)
            SendFrame(raisePath_, kRaiseText, kRaiseTimeoutMs);
        return true;
    }
    return false;
}
