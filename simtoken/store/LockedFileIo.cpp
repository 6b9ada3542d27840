/*
 * Holds an flock() on a key's lock file for the life of an object and offers static helpers that
 * read a whole file or replace one. The helpers neither take nor check the lock, so a caller needs
 * an object whose ok() is true before using them on a key. The lock file and the files read go
 * through openRegular, whose errno readFile turns into a Status.
 */
#include "LockedFileIo.h"
#include "EnvTimeouts.h"
#include "KeyFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace simtoken {

int LockedFileIo::openRegular(const fs::path &path, int flags, mode_t mode)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0)
        return -1;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after close(), which may itself change errno; readFile maps EINVAL to Corrupt.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

LockedFileIo::LockedFileIo(const fs::path &lockFile, bool exclusive)
{
    fd_ = openRegular(lockFile, O_RDWR | O_CREAT, 0600);
    if (fd_ < 0)
        return;
    // A steady clock keeps the limit unaffected by changes to the system time. With a limit of 0
    // the lock is still tried once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EnvTimeouts::lockMs());
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        if (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
            return;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            status_ = errno == EWOULDBLOCK ? Status::Busy : Status::IoError;
            break;
        }
        std::this_thread::sleep_for(pause);
        // Waits grow 2, 4, 8, 16, 32, then stay at 50 ms.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    ::close(fd_);
    fd_ = -1;
}

LockedFileIo::~LockedFileIo()
{
    if (fd_ >= 0)
        ::close(fd_); // closing releases the lock
}

Status LockedFileIo::readFile(const fs::path &path, std::string &out)
{
    int fd = openRegular(path, O_RDONLY);
    if (fd < 0)
        return errno == ENOENT ? Status::NotFound : errno == EINVAL ? Status::Corrupt : Status::IoError;
    out.clear();
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return Status::IoError;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
        // Checked after each append, so out exceeds the limit by at most one buffer.
        if (out.size() > kMaxKeyFileSize) {
            ::close(fd);
            return Status::Corrupt;
        }
    }
    ::close(fd);
    return Status::Ok;
}

Status LockedFileIo::writeAtomically(const fs::path &path, std::string_view data)
{
    // The same folder means the same file system, which rename() needs to replace the target in
    // one step.
    std::string tmpl = path.string() + ".XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return Status::IoError;
    ::fchmod(fd, 0600);
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmpl.c_str());
            return Status::IoError;
        }
        done += static_cast<std::size_t>(n);
    }
    // Data is synced before the rename, so a crash cannot leave the key's name on contents that
    // never reached the disk.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(tmpl.c_str());
        return Status::IoError;
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        ::unlink(tmpl.c_str());
        return Status::IoError;
    }
    return Status::Ok;
}

} // namespace simtoken
