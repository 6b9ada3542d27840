/*
 * Forks a child that takes hold of something and keeps it until the parent lets go. The child
 * reports its result as one byte over one pipe, so the constructor returns knowing the outcome. It
 * then blocks reading the other pipe, where the end of file that release() causes tells it to give
 * back and exit.
 */
#include "HeldByOtherProcess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

HeldByOtherProcess::HeldByOtherProcess(const std::function<bool()> &take, const std::function<void()> &give)
{
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
        return;
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only the parent's end may keep the release pipe open.
        ::close(release[1]);
        ::close(ready[0]);
        const char ok = take() ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        char c;
        (void)!::read(release[0], &c, 1);
        if (give)
            give();
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = '0';
    held_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
    ::close(ready[0]);
}

HeldByOtherProcess::~HeldByOtherProcess()
{
    release();
}

void HeldByOtherProcess::release()
{
    if (release_ >= 0) {
        ::close(release_);
        // With both fields back at -1, the destructor after an explicit release() neither closes
        // nor waits again.
        release_ = -1;
    }
    if (pid_ > 0) {
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    held_ = false;
}

int TakeWriteLock(const std::string &file, int openFlags, off_t start, off_t length)
{
    const int fd = ::open(file.c_str(), openFlags, 0644);
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? fd : -1;
}
