/*
 * Turns inotify events on one folder into a delayed Gone signal. Watch opens the descriptor and
 * its notifier, ReadEvents drains it when it turns readable, and a relevant event starts the
 * settle timer whose timeout emits Gone. Stop leaves that timer alone, so a Gone already pending
 * is still emitted after the watch has ended.
 */
#include "FolderWatch.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

TFolderWatch::TFolderWatch(QObject *parent) : QObject(parent), settle_(new QTimer(this))
{
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleMs);
    connect(settle_, &QTimer::timeout, this, &TFolderWatch::Gone);
}

TFolderWatch::~TFolderWatch()
{
    Stop();
}

bool TFolderWatch::Watch(const QString &folder, const QStringList &names)
{
    // The earlier watch ends first, so a failed call leaves no watch at all.
    Stop();
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return false;
    constexpr uint32_t kMask =
        IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
    if (::inotify_add_watch(fd, QFile::encodeName(folder).constData(), kMask) < 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    names_ = names;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TFolderWatch::ReadEvents);
    return true;
}

void TFolderWatch::Stop()
{
    if (notifier_) {
        // Stop may run inside the notifier's own signal.
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void TFolderWatch::ReadEvents()
{
    alignas(inotify_event) char buffer[4096];
    bool gone = false;
    bool watchOver = false;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // Records vary in size: len bytes of padded name follow the fixed header.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // An overflow means events were lost, perhaps a removal, so it counts as gone. A moved
            // folder keeps its kernel watch; only deletion or IN_IGNORED ends it.
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) {
                gone = true;
                watchOver = watchOver || (event->mask & (IN_DELETE_SELF | IN_IGNORED));
            } else if (event->len > 0 && names_.contains(QFile::decodeName(event->name))) {
                gone = true;
            }
        }
    }
    // The kernel ended the watch: nothing more can come from this descriptor.
    if (watchOver)
        Stop();
    // Starting again restarts the 50 ms: events at 0 and 30 ms give one Gone at about 80 ms.
    if (gone)
        settle_->start();
}
