#include "InstanceGuard.h"

#include "ChannelClient.h"
#include "ChannelServer.h"
#include "LockFile.h"
#include "RuntimeFolder.h"

namespace {
const QString kRaiseText = QStringLiteral("raise");
}

TInstanceGuard::TInstanceGuard(const QString &guardName, QObject *parent)
    : QObject(parent), lock_(std::make_unique<TLockFile>())
{
    const QString folder = PrivateRuntimeFolder();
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
    if (lockPath_.isEmpty() || lock_->IsLocked())
        return false;
    switch (lock_->TryLock(lockPath_)) {
    case TLockFile::Result::Failed:
        return false; // no guard: run anyway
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
