#include "SimBusWatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr uint32_t kBusMask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Hidden names are the writer's temporary files, never device paths.
bool IsDeviceName(const QString &name)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.'));
}

} // namespace

QString SimBusFolder()
{
    const QString home = qEnvironmentVariable("SIMTOKEN_HOME");
    if (!home.isEmpty())
        return QDir::cleanPath(QDir(home).absolutePath() + QStringLiteral("/bus"));
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty())
        data = qEnvironmentVariable("HOME") + QStringLiteral("/.local/share");
    return QDir::cleanPath(QDir(data).absolutePath() + QStringLiteral("/simtoken/bus"));
}

TSimBusWatcher::TSimBusWatcher(const QString &busFolder, QObject *parent)
    : TDeviceEventSource(parent), busFolder_(QDir::cleanPath(QDir(busFolder).absolutePath()))
{
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        return;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TSimBusWatcher::ReadEvents);
    Arm(false);
}

TSimBusWatcher::~TSimBusWatcher()
{
    delete notifier_;
    if (fd_ >= 0)
        close(fd_);
}

// Watches the bus folder when it exists, else its nearest existing parent. announce: report
// the files found as arrivals (the folder appeared after the watcher started).
void TSimBusWatcher::Arm(bool announce)
{
    if (wd_ >= 0)
        inotify_rm_watch(fd_, wd_);
    wd_ = -1;
    watchingBus_ = false;

    QString path = busFolder_;
    for (;;) {
        const bool isBus = path == busFolder_;
        const QByteArray native = QFile::encodeName(path);
        const int wd = inotify_add_watch(fd_, native.constData(), isBus ? kBusMask : kParentMask);
        if (wd >= 0) {
            wd_ = wd;
            watchedPath_ = path;
            watchingBus_ = isBus;
            break;
        }
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return; // not even the root can be watched: stay quiet
        path = parent;
    }
    if (watchingBus_) {
        Rescan(announce);
    } else {
        // The folder may have been created between the failed watch and this one.
        if (QFileInfo(busFolder_).isDir())
            Arm(announce);
    }
}

// Compares the folder's content with the names known so far and reports the differences.
void TSimBusWatcher::Rescan(bool announce)
{
    QSet<QString> now;
    const QStringList names =
        QDir(busFolder_).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : names) {
        if (IsDeviceName(name))
            now.insert(name);
    }
    const QSet<QString> before = present_;
    present_ = now;
    if (!announce)
        return;
    for (const QString &name : before) {
        if (!now.contains(name))
            emit DeviceEvent(false, name);
    }
    for (const QString &name : now) {
        if (!before.contains(name))
            emit DeviceEvent(true, name);
    }
}

void TSimBusWatcher::DropAll()
{
    const QSet<QString> gone = present_;
    present_.clear();
    for (const QString &name : gone)
        emit DeviceEvent(false, name);
}

void TSimBusWatcher::ReadEvents()
{
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool rearm = false;
    bool rescan = false;
    for (;;) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        for (ssize_t offset = 0; offset < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                rescan = true;
                continue;
            }
            if (event->wd != wd_ || rearm)
                continue; // a watch given up already, or the folder is being re-armed anyway
            const QString name = event->len ? QFile::decodeName(QByteArray(event->name)) : QString();
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                rearm = true;
                continue;
            }
            if (!watchingBus_) {
                // A parent folder gained an entry: maybe the next folder on the way to the bus.
                if (event->mask & IN_ISDIR)
                    rearm = true;
                continue;
            }
            if (!IsDeviceName(name) || (event->mask & IN_ISDIR))
                continue;
            if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                if (!present_.contains(name)) {
                    present_.insert(name);
                    emit DeviceEvent(true, name);
                }
            } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                if (present_.remove(name))
                    emit DeviceEvent(false, name);
            }
        }
    }
    if (rearm) {
        const bool busGone = watchingBus_;
        if (busGone)
            DropAll();
        Arm(true);
    } else if (rescan && watchingBus_) {
        Rescan(true);
    } else if (rescan) {
        Arm(true);
    }
}
