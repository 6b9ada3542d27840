#include "PcscCardSource.h"

#include <QFile>
#include <QFileInfo>

#include <PCSC/pcsclite.h>
#include <PCSC/winscard.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr char kPnpReader[] = "\\\\?PnP?\\Notification";
// The reader states that mean the reader itself is gone (or was never there).
constexpr DWORD kReaderGone = SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE | SCARD_STATE_UNAVAILABLE;

QString ResultText(LONG rv)
{
    return QStringLiteral("%1 (0x%2)")
        .arg(QString::fromLatin1(pcsc_stringify_error(rv)))
        .arg(static_cast<unsigned long>(rv), 8, 16, QLatin1Char('0'));
}

} // namespace

QString PcscSocketPath()
{
    const QString path = qEnvironmentVariable("PCSCLITE_CSOCK_NAME");
    return path.isEmpty() ? QStringLiteral("/run/pcscd/pcscd.comm") : path;
}

// What the worker thread and the source share. The worker owns everything but the fields under
// the mutex; the source clears owner before it goes, so a worker left behind posts nothing.
struct TPcscCardSource::Shared
{
    std::mutex mutex;
    TPcscCardSource *owner = nullptr; // under mutex
    SCARDCONTEXT context = 0;         // under mutex; 0 while not connected
    bool hasContext = false;          // under mutex
    std::atomic<bool> stop{false};
    std::atomic<bool> following{false}; // the current connection's first reading is done
    bool finished = false;              // under mutex
    std::condition_variable finishedChanged;
    int wakeFd = -1; // eventfd: written to stop a worker waiting for pcscd

    ~Shared()
    {
        if (wakeFd >= 0)
            close(wakeFd);
    }

    void Card(bool arrival, const std::string &reader);
    void Say(const QString &text);
    void Run();
    // Follows the readers of one context until pcscd goes away or the source stops. quiet: the
    // cards present at the start are not announced.
    LONG Follow(SCARDCONTEXT context, bool quiet);
    // Waits until pcscd's socket may have appeared, or the source stops. False when stopping.
    bool WaitForService(int inotifyFd, int &watch, bool &watchingFolder);
    // Sleeps for ms or until the source stops; false when stopping.
    bool Pause(int ms) const;
};

void TPcscCardSource::Shared::Card(bool arrival, const std::string &reader)
{
    const QString name = QString::fromUtf8(reader.c_str());
    std::lock_guard lock(mutex);
    if (owner) {
        TPcscCardSource *source = owner;
        QMetaObject::invokeMethod(
            source, [source, arrival, name] { emit source->CardEvent(arrival, name); }, Qt::QueuedConnection);
    }
}

void TPcscCardSource::Shared::Say(const QString &text)
{
    std::lock_guard lock(mutex);
    if (owner) {
        TPcscCardSource *source = owner;
        QMetaObject::invokeMethod(
            source, [source, text] { emit source->Note(text); }, Qt::QueuedConnection);
    }
}

bool TPcscCardSource::Shared::Pause(int ms) const
{
    pollfd fd{wakeFd, POLLIN, 0};
    return poll(&fd, 1, ms) == 0 && !stop;
}

namespace {

// Watches pcscd's socket folder, or its parent while the folder does not exist.
int ArmWatch(int inotifyFd, int watch, bool &watchingFolder)
{
    if (watch >= 0)
        inotify_rm_watch(inotifyFd, watch);
    const QString folder = QFileInfo(PcscSocketPath()).path();
    watch =
        inotify_add_watch(inotifyFd, QFile::encodeName(folder).constData(),
                          IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    watchingFolder = watch >= 0;
    if (watch < 0) {
        watch = inotify_add_watch(inotifyFd, QFile::encodeName(QFileInfo(folder).path()).constData(),
                                  IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    }
    return watch;
}

} // namespace

bool TPcscCardSource::Shared::WaitForService(int inotifyFd, int &watch, bool &watchingFolder)
{
    if (inotifyFd < 0 || watch < 0) {
        // No way to be told: try again now and then.
        return Pause(30000);
    }
    const std::string socketName = QFile::encodeName(QFileInfo(PcscSocketPath()).fileName()).toStdString();
    const std::string folderName =
        QFile::encodeName(QFileInfo(QFileInfo(PcscSocketPath()).path()).fileName()).toStdString();
    for (;;) {
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return Pause(30000);
        if (stop)
            return false;
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        bool retry = false;
        bool rearm = false;
        for (;;) {
            const ssize_t n = read(inotifyFd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t offset = 0; offset < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    rearm = true;
                    continue;
                }
                const std::string name = event->len ? std::string(event->name) : std::string();
                if (watchingFolder && name == socketName)
                    retry = true;
                else if (!watchingFolder && name == folderName)
                    rearm = true;
            }
        }
        if (rearm) {
            watch = ArmWatch(inotifyFd, watch, watchingFolder);
            // The socket may be in the folder that just appeared.
            return true;
        }
        if (retry)
            return true;
    }
}

void TPcscCardSource::Shared::Run()
{
    const int inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int watch = -1;
    bool watchingFolder = false;
    if (inotifyFd >= 0)
        watch = ArmWatch(inotifyFd, watch, watchingFolder);

    // Only a connection at once takes the cards it finds as already there: after pcscd was
    // missing, or lost, every card found is an arrival.
    bool quiet = true;
    bool saidAbsent = false;
    while (!stop) {
        SCARDCONTEXT context = 0;
        LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
        if (rv != SCARD_S_SUCCESS) {
            quiet = false;
            if (!saidAbsent) {
                Say(QStringLiteral("PC/SC: pcscd does not answer: %1; card events follow once it runs")
                        .arg(ResultText(rv)));
                saidAbsent = true;
            }
            if (!WaitForService(inotifyFd, watch, watchingFolder))
                break;
            continue;
        }
        {
            std::lock_guard lock(mutex);
            this->context = context;
            hasContext = true;
        }
        if (saidAbsent)
            Say(QStringLiteral("PC/SC: pcscd answers; following its readers"));
        saidAbsent = false;
        rv = stop ? static_cast<LONG>(SCARD_E_CANCELLED) : Follow(context, quiet);
        quiet = false;
        following = false;
        {
            std::lock_guard lock(mutex);
            hasContext = false;
        }
        SCardReleaseContext(context);
        if (stop)
            break;
        Say(QStringLiteral("PC/SC: lost pcscd: %1; card events follow once it runs again")
                .arg(ResultText(rv)));
        saidAbsent = true;
        // A daemon that fails at once on every call must not make this loop spin.
        if (!Pause(1000))
            break;
    }
    if (inotifyFd >= 0)
        close(inotifyFd);
    std::lock_guard lock(mutex);
    finished = true;
    finishedChanged.notify_all();
}

namespace {

struct ReaderState
{
    DWORD state = SCARD_STATE_UNAWARE; // the last state pcscd reported, without SCARD_STATE_CHANGED
    bool known = false;                // a state was reported since the reader was listed
    bool present = false;
};

// The readers pcscd lists now; empty when none (or the list cannot be read).
LONG ListReaders(SCARDCONTEXT context, std::vector<std::string> &readers)
{
    readers.clear();
    DWORD length = 0;
    LONG rv = SCardListReaders(context, nullptr, nullptr, &length);
    if (rv == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE))
        return SCARD_S_SUCCESS;
    if (rv != SCARD_S_SUCCESS)
        return rv;
    std::vector<char> buffer(length + 1, '\0');
    rv = SCardListReaders(context, nullptr, buffer.data(), &length);
    if (rv == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE))
        return SCARD_S_SUCCESS;
    if (rv == static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER))
        return rv; // a reader came between the two calls: the caller lists again
    if (rv != SCARD_S_SUCCESS)
        return rv;
    for (const char *p = buffer.data(); p < buffer.data() + buffer.size() && *p; p += strlen(p) + 1)
        readers.emplace_back(p);
    return SCARD_S_SUCCESS;
}

bool IsLost(LONG rv)
{
    return rv == static_cast<LONG>(SCARD_E_NO_SERVICE) || rv == static_cast<LONG>(SCARD_E_SERVICE_STOPPED) ||
           rv == static_cast<LONG>(SCARD_E_INVALID_HANDLE) || rv == static_cast<LONG>(SCARD_F_COMM_ERROR) ||
           rv == static_cast<LONG>(SCARD_F_INTERNAL_ERROR);
}

} // namespace

LONG TPcscCardSource::Shared::Follow(SCARDCONTEXT context, bool quiet)
{
    std::map<std::string, ReaderState> readers;
    DWORD pnpState = SCARD_STATE_UNAWARE;
    bool relist = true;
    bool firstPass = true;
    int oddResults = 0;

    auto dropAll = [&] {
        for (auto &[name, reader] : readers) {
            if (reader.present)
                Card(false, name);
            reader.present = false;
        }
    };

    while (!stop) {
        if (relist) {
            std::vector<std::string> names;
            LONG rv = ListReaders(context, names);
            if (rv == static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER))
                continue;
            if (rv != SCARD_S_SUCCESS) {
                if (IsLost(rv)) {
                    dropAll();
                    return rv;
                }
                names.clear();
            }
            // A reader no longer listed took its card with it.
            for (auto it = readers.begin(); it != readers.end();) {
                bool listed = false;
                for (const std::string &name : names)
                    listed = listed || name == it->first;
                if (listed) {
                    ++it;
                    continue;
                }
                if (it->second.present)
                    Card(false, it->first);
                it = readers.erase(it);
            }
            for (const std::string &name : names)
                readers.try_emplace(name);
            relist = false;
        }

        std::vector<SCARD_READERSTATE> states(readers.size() + 1);
        states[0].szReader = kPnpReader;
        states[0].dwCurrentState = pnpState;
        size_t i = 1;
        for (auto &[name, reader] : readers) {
            states[i].szReader = name.c_str();
            states[i].dwCurrentState = reader.known ? reader.state : SCARD_STATE_UNAWARE;
            ++i;
        }
        // The first pass only reads the current states; after it the wait has no timeout.
        const LONG rv = SCardGetStatusChange(context, firstPass ? 0 : INFINITE, states.data(),
                                             static_cast<DWORD>(states.size()));
        if (stop)
            break;
        if (IsLost(rv)) {
            dropAll();
            return rv;
        }
        if (rv == static_cast<LONG>(SCARD_E_CANCELLED))
            continue;
        if (rv == static_cast<LONG>(SCARD_E_UNKNOWN_READER)) {
            relist = true;
            continue;
        }
        if (rv != SCARD_S_SUCCESS && rv != static_cast<LONG>(SCARD_E_TIMEOUT)) {
            // Unexpected: try again calmly, and give the context up if it keeps failing.
            if (++oddResults >= 5) {
                dropAll();
                return rv;
            }
            if (!Pause(1000))
                break;
            relist = true;
            continue;
        }
        oddResults = 0;
        if (rv == SCARD_S_SUCCESS) {
            pnpState = states[0].dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
            if (states[0].dwEventState & SCARD_STATE_CHANGED)
                relist = true;
        }
        i = 1;
        for (auto &[name, reader] : readers) {
            const SCARD_READERSTATE &s = states[i++];
            if (rv != SCARD_S_SUCCESS)
                continue;
            const DWORD now = s.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
            if (now & kReaderGone) {
                // The reader went between the list and the wait: the list decides.
                relist = true;
                continue;
            }
            const bool present = (now & SCARD_STATE_PRESENT) != 0;
            // The high word counts insertions and removals: a card swapped between two waits
            // is a removal and an arrival although the reader looks the same.
            const bool swapped =
                reader.known && present && reader.present && (now >> 16) != (reader.state >> 16);
            const bool announce = !(quiet && firstPass);
            if (reader.present && (!present || swapped))
                Card(false, name);
            if (present && (!reader.present || swapped) && (announce || reader.known))
                Card(true, name);
            reader.present = present;
            reader.state = now;
            reader.known = true;
        }
        firstPass = false;
        following = true;
    }
    return SCARD_E_CANCELLED;
}

bool TPcscCardSource::Following() const
{
    return shared_->following;
}

TPcscCardSource::TPcscCardSource(QObject *parent)
    : TDeviceEventSource(parent), shared_(std::make_shared<Shared>())
{
    shared_->owner = this;
    shared_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared_->wakeFd < 0)
        return;
    std::thread([shared = shared_] { shared->Run(); }).detach();
}

TPcscCardSource::~TPcscCardSource()
{
    std::unique_lock lock(shared_->mutex);
    shared_->owner = nullptr;
    if (shared_->wakeFd < 0)
        return;
    shared_->stop = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(shared_->wakeFd, &one, sizeof one);
    // SCardCancel ends a wait in progress; a worker between two waits sees the stop flag. It is
    // repeated because a cancel that comes just before a wait starts is lost.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!shared_->finished && std::chrono::steady_clock::now() < giveUp) {
        if (shared_->hasContext)
            SCardCancel(shared_->context);
        shared_->finishedChanged.wait_for(lock, std::chrono::milliseconds(50));
    }
    // A worker left behind keeps its own reference to the shared state; it goes with the last.
}
