/*
 * Works off the waiting profiles in update(), which is set off by the caller, by the lock
 * watcher's signal and by a three-second timer. Each run tidies the record into pending and
 * dropped lines, logs the dropped ones, tries each pending profile and keeps those still in use
 * for the watcher and the timer. The object holds no list of waiting work: it is taken from the
 * record on each run, so work another program recorded is picked up too.
 */
#include "common/certreg/OpenProfileFollower.h"

#include "common/certreg/RecordNotices.h"
#include "common/config/OpLog.h"

#include "ProfileFollow.h"
#include "ProfileLockWatcher.h"

#include <QFile>
#include <QTimer>
#include <algorithm>

namespace {

// Dropped lines said one by one up to this many, the rest counted in one line: a record stuffed
// with such lines must not flood the log.
constexpr std::size_t kDroppedLinesSaid = 20;

std::vector<std::string> foldersOf(const std::vector<certstore::PendingProfile> &pending)
{
    std::vector<std::string> dirs;
    for (const auto &p : pending) {
        // Lines that share a profile yield its folder once, in the order first met.
        if (std::find(dirs.begin(), dirs.end(), p.profileDir) == dirs.end())
            dirs.push_back(p.profileDir);
    }
    return dirs;
}

} // namespace

OpenProfileFollower::OpenProfileFollower(const QString &provider, const QString &library, QObject *parent)
    : QObject(parent), provider_(provider.toLocal8Bit().toStdString()),
      library_(QFile::encodeName(library).toStdString()),
      watcher_(std::make_unique<certstore::ProfileLockWatcher>())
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
    // One read of the record; the profile lists are read only when something waits.
    certstore::PendingWorkRules rules;
    bool rulesRead = false;
    // The rules are worked out at the first call and reused for the rest of this run, so the
    // tidying and the loop over the profiles judge by the same ones. The next run starts afresh.
    auto currentRules = [&] {
        if (!rulesRead)
            rules = certstore::CurrentPendingRules(provider_, library_);
        rulesRead = true;
        return rules;
    };
    std::vector<certstore::PendingProfile> pending;
    std::vector<certstore::DroppedPending> dropped;
    certstore::TidyPendingProfiles(currentRules, certstore::MozillaProfileFiles(), pending, dropped);
    LogRecordNotices();
    for (std::size_t i = 0; i < dropped.size() && i < kDroppedLinesSaid; ++i)
        WriteOpLog(QStringLiteral("Firefox profile %1: waiting work dropped: %2")
                       .arg(QFile::decodeName(dropped[i].pending.profileDir.c_str()),
                            QString::fromStdString(dropped[i].reason)));
    // With 25 dropped lines, 20 are logged one by one and this line reports 5 more; with exactly
    // 20 it is not written.
    if (dropped.size() > kDroppedLinesSaid)
        WriteOpLog(QStringLiteral("Firefox profiles: %1 more waiting lines dropped")
                       .arg(dropped.size() - kDroppedLinesSaid));

    // Watched before looking, so that a Firefox quitting in between is still heard.
    watcher_->setFolders(foldersOf(pending));
    std::vector<certstore::PendingProfile> waiting;
    for (const certstore::PendingProfile &p : pending) {
        std::string reason;
        const auto outcome = certstore::FollowPendingProfile(p, currentRules(), &reason);
        const QString name = QFile::decodeName(p.profileDir.c_str());
        // Only a profile still in use is kept for later, and without a log line, which the timer
        // would otherwise repeat every three seconds. Any other outcome is logged and takes the
        // profile off the watch.
        if (outcome == certstore::FollowOutcome::InUse)
            waiting.push_back(p);
        else if (outcome == certstore::FollowOutcome::Done)
            WriteOpLog(QStringLiteral("Firefox profile %1 brought up to date").arg(name));
        else
            WriteOpLog(QStringLiteral("Firefox profile %1 not brought up to date: %2")
                           .arg(name, QString::fromStdString(reason)));
    }
    watcher_->setFolders(foldersOf(waiting));
    // A running timer is left alone, because start() would begin its interval anew and frequent
    // lock signals could keep putting off the next look.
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
