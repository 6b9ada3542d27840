/*
 * Turns inotify events on a set of folders into a single Qt signal. setFolders opens the
 * descriptor when the first folder arrives and keeps watches_ in step with the kernel's watches.
 * readEvents runs when the descriptor becomes readable, and close undoes everything once the list
 * is empty or the object is destroyed. The signal is only a hint that a lock may be free.
 */
#include "ProfileLockWatcher.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace certstore {

ProfileLockWatcher::ProfileLockWatcher(QObject *parent) : QObject(parent) {}

ProfileLockWatcher::~ProfileLockWatcher()
{
    close();
}

void ProfileLockWatcher::close()
{
    // The notifier must go before the descriptor it polls. Closing that descriptor also ends its
    // kernel watches, so clearing the map is enough.
    notifier_.reset();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    watches_.clear();
}

void ProfileLockWatcher::setFolders(const std::vector<std::string> &dirs)
{
    if (dirs.empty()) {
        close();
        return;
    }
    if (fd_ < 0) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0)
            return;
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, &ProfileLockWatcher::readEvents);
    }
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (std::find(dirs.begin(), dirs.end(), it->second) == dirs.end()) {
            ::inotify_rm_watch(fd_, it->first);
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
    constexpr uint32_t mask = IN_DELETE | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                              IN_ONLYDIR | IN_DONT_FOLLOW;
    for (const std::string &dir : dirs) {
        const bool watched =
            std::any_of(watches_.begin(), watches_.end(), [&](const auto &w) { return w.second == dir; });
        if (watched)
            continue;
        const int wd = ::inotify_add_watch(fd_, dir.c_str(), mask);
        if (wd >= 0)
            watches_[wd] = dir;
    }
}

std::vector<std::string> ProfileLockWatcher::folders() const
{
    std::vector<std::string> out;
    for (const auto &w : watches_)
        out.push_back(w.second);
    return out;
}

void ProfileLockWatcher::readEvents()
{
    bool released = false;
    alignas(struct inotify_event) char buffer[4096];
    // Drains the non-blocking descriptor until read has nothing left (EAGAIN), so a burst of
    // events gives one signal.
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // Events vary in length: a 16-byte header, then `len` bytes of padded name. With len
            // 16 the next event starts 32 bytes on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const char *name = event->len > 0 ? event->name : "";
            if (event->mask & IN_IGNORED) {
                // The watch is gone: removed here, or its folder went (reported before this).
                watches_.erase(event->wd);
            } else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW)) {
                // A queue overflow means events were lost, perhaps the awaited one, so it counts
                // as a possible release.
                released = true;
            } else if (std::strcmp(name, "lock") == 0 && (event->mask & (IN_DELETE | IN_MOVED_FROM))) {
                released = true;
            } else if (std::strcmp(name, ".parentlock") == 0) {
                released = true;
            }
        }
    }
    if (released)
        emit lockMayBeReleased();
}

} // namespace certstore
