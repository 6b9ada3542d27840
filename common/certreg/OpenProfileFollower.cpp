#include "common/certreg/OpenProfileFollower.h"

#include "common/config/OpLog.h"

#include "ProfileFollow.h"
#include "ProfileLockWatcher.h"

#include <QFile>
#include <QTimer>
#include <algorithm>

namespace {

std::vector<std::string> waitingFolders()
{
    std::vector<certstore::PendingProfile> pending;
    certstore::PendingProfiles(pending);
    std::vector<std::string> dirs;
    for (const auto &p : pending) {
        if (std::find(dirs.begin(), dirs.end(), p.profileDir) == dirs.end())
            dirs.push_back(p.profileDir);
    }
    return dirs;
}

} // namespace

OpenProfileFollower::OpenProfileFollower(QObject *parent)
    : QObject(parent), watcher_(std::make_unique<certstore::ProfileLockWatcher>())
{
    connect(watcher_.get(), &certstore::ProfileLockWatcher::lockMayBeReleased, this,
            &OpenProfileFollower::update);
    poll_ = new QTimer(this);
    poll_->setInterval(3000);
    connect(poll_, &QTimer::timeout, this, &OpenProfileFollower::update);
}

OpenProfileFollower::~OpenProfileFollower() = default;

void OpenProfileFollower::update()
{
    // Watched before looking, so that a Firefox quitting in between is still heard.
    watcher_->setFolders(waitingFolders());
    std::vector<certstore::PendingProfile> pending;
    certstore::PendingProfiles(pending);
    for (const certstore::PendingProfile &p : pending) {
        std::string reason;
        const auto outcome = certstore::FollowPendingProfile(p, &reason);
        const QString name = QFile::decodeName(p.profileDir.c_str());
        if (outcome == certstore::FollowOutcome::Done)
            WriteOpLog(QStringLiteral("Firefox profile %1 brought up to date").arg(name));
        else if (outcome == certstore::FollowOutcome::Failed)
            WriteOpLog(QStringLiteral("Firefox profile %1 not brought up to date: %2")
                           .arg(name, QString::fromStdString(reason)));
    }
    const std::vector<std::string> waiting = waitingFolders();
    watcher_->setFolders(waiting);
    if (waiting.empty())
        poll_->stop();
    else if (!poll_->isActive())
        poll_->start();
}

QStringList OpenProfileFollower::watchedProfiles() const
{
    QStringList out;
    for (const std::string &dir : watcher_->folders())
        out << QFile::decodeName(dir.c_str());
    return out;
}
