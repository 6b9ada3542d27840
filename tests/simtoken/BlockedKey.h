// A key that does not answer, for the tests of the PKCS#11 module and the SKF library: its key
// file replaced by a FIFO, or its lock held by another process. release() ends the blocking, so
// that a call stuck on it (the old behaviour) returns and the test can fail instead of hanging.
#pragma once

#include "store/KeyStore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace simtoken::test {

enum class Blocker
{
    FifoKeyFile,
    LockHeldElsewhere
};

inline const char *blockerName(Blocker b)
{
    return b == Blocker::FifoKeyFile ? "FifoKeyFile" : "LockHeldElsewhere";
}

// Runs `call` on another thread and gives its result; when it does not return within 20 s,
// `unblock` runs (it must make the call return) and the test fails.
template <typename F, typename U> auto answerWithin(F &&call, U &&unblock) -> decltype(call())
{
    auto future = std::async(std::launch::async, std::forward<F>(call));
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the call did not return";
        unblock();
    }
    return future.get();
}

class BlockedKey
{
public:
    BlockedKey(const KeyStore &store, const std::string &serial, Blocker blocker)
        : blocker_(blocker), keyFile_(store.keyPath(serial)), lockFile_(store.keysDir() / (serial + ".lock"))
    {
        if (blocker == Blocker::FifoKeyFile) {
            std::filesystem::remove(keyFile_);
            ok_ = ::mkfifo(keyFile_.c_str(), 0600) == 0;
            return;
        }
        // A child process takes the lock and keeps it until the release pipe closes.
        int held[2], release[2];
        if (::pipe(held) != 0 || ::pipe(release) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(held[0]);
            ::close(release[1]);
            const int fd = ::open(lockFile_.c_str(), O_RDWR | O_CREAT, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                ::_exit(1);
            char c = 'x';
            if (::write(held[1], &c, 1) != 1)
                ::_exit(1);
            while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(held[1]);
        ::close(release[0]);
        releaseFd_ = release[1];
        char c = 0;
        ok_ = child_ > 0 && ::read(held[0], &c, 1) == 1;
        ::close(held[0]);
    }
    ~BlockedKey() { release(); }
    BlockedKey(const BlockedKey &) = delete;
    BlockedKey &operator=(const BlockedKey &) = delete;

    bool ok() const { return ok_; }

    void release()
    {
        if (blocker_ == Blocker::FifoKeyFile) {
            // A reader stuck in open() or read() gets an empty file.
            const int fd = ::open(keyFile_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (releaseFd_ >= 0) {
            ::close(releaseFd_);
            releaseFd_ = -1;
        }
        if (child_ > 0) {
            ::waitpid(child_, nullptr, 0);
            child_ = -1;
        }
    }

    // The result of `call`, failing the test (after releasing the key) when it waits for it.
    template <typename F> auto answerOf(F &&call) -> decltype(call())
    {
        return answerWithin(std::forward<F>(call), [this] {
            ADD_FAILURE() << "the call waited for the blocked key (" << blockerName(blocker_) << ")";
            release();
        });
    }

private:
    Blocker blocker_;
    std::filesystem::path keyFile_, lockFile_;
    bool ok_ = false;
    pid_t child_ = -1;
    int releaseFd_ = -1;
};

} // namespace simtoken::test
