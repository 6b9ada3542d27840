/*
 * Holds a flock through an open descriptor: fd_ is set only once the lock is taken, so fd_ >= 0
 * means locked.
 */
#include "LockFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TLockFile::~TLockFile()
{
    Unlock();
}

TLockFile::Result TLockFile::TryLock(const QString &path)
{
    // A lock already held is given up even when the new attempt fails.
    Unlock();
    const int fd = open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Result::Failed;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may overwrite errno.
        const int err = errno;
        close(fd);
        return err == EWOULDBLOCK ? Result::HeldElsewhere : Result::Failed;
    }
    fd_ = fd;
    return Result::Locked;
}

bool TLockFile::IsLockedAt(const QString &path) const
{
    struct stat held
    {
    };
    struct stat there
    {
    };
    // Device and inode together identify a file; lstat keeps a symbolic link at path from matching
    // its target.
    return fd_ >= 0 && ::fstat(fd_, &held) == 0 &&
           ::lstat(QFile::encodeName(path).constData(), &there) == 0 && held.st_dev == there.st_dev &&
           held.st_ino == there.st_ino;
}

void TLockFile::Unlock()
{
    if (fd_ >= 0)
        close(fd_); // closing the last descriptor releases the flock
    fd_ = -1;
}
