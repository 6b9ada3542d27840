// Signals reach the user-interface thread through a self-pipe: the handler only writes the
// signal number into a non-blocking pipe (async-signal-safe), and a QSocketNotifier on the read
// end turns it into a Qt signal on the thread that owns the watcher.
#include "SessionEnd.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// The write end for the handler; -1 while no watcher exists.
std::atomic<int> gWriteFd{-1};
std::atomic<bool> gWatcherExists{false};

extern "C" void OnEndSignal(int signal)
{
    const int savedErrno = errno;
    const int fd = gWriteFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        // A full pipe already holds a wake-up; losing this byte loses nothing.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

class TPosixSessionEndWatcher final : public TSessionEndWatcher
{
public:
    // Takes a pipe made by Create.
    TPosixSessionEndWatcher(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd)
    {
        notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &TPosixSessionEndWatcher::Drain);
        gWriteFd.store(writeFd_);
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            struct sigaction action = {};
            action.sa_handler = OnEndSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction(kSignals[i], &action, &previous_[i]);
        }
#if QT_CONFIG(sessionmanager)
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            // Not cancelling the request answers yes: the session may end.
            connect(app, &QGuiApplication::commitDataRequest, this,
                    [this](QSessionManager &) { emit SessionEnding(); });
        }
#endif
    }

    ~TPosixSessionEndWatcher() override
    {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &previous_[i], nullptr);
        gWriteFd.store(-1);
        ::close(readFd_);
        ::close(writeFd_);
        gWatcherExists.store(false);
    }

private:
    void Drain()
    {
        unsigned char buffer[64];
        bool any = false;
        for (;;) {
            const ssize_t n = ::read(readFd_, buffer, sizeof buffer);
            if (n > 0) {
                any = true;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break; // EAGAIN: drained
        }
        // Several signals arriving together are one request.
        if (any)
            emit SessionEnding();
    }

    const int readFd_;
    const int writeFd_;
    QSocketNotifier *notifier_ = nullptr;
    std::array<struct sigaction, kSignals.size()> previous_ = {};
};

} // namespace

std::unique_ptr<TSessionEndWatcher> CreateSessionEndWatcher()
{
    bool expected = false;
    if (!gWatcherExists.compare_exchange_strong(expected, true))
        return nullptr;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        gWatcherExists.store(false);
        return nullptr;
    }
    return std::make_unique<TPosixSessionEndWatcher>(fds[0], fds[1]);
}
