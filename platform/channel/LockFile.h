// An exclusive advisory lock (flock) on a file; the kernel releases it when the process ends,
// however it ends, so a crashed holder never leaves a stale lock behind.
#pragma once

#include <QString>

class TLockFile
{
public:
    TLockFile() = default;
    ~TLockFile();
    TLockFile(const TLockFile &) = delete;
    TLockFile &operator=(const TLockFile &) = delete;

    enum class Result
    {
        Locked,
        HeldElsewhere,
        Failed
    };
    // Opens (creating, mode 0600) and tries to lock the file without waiting.
    Result TryLock(const QString &path);
    bool IsLocked() const { return fd_ >= 0; }
    // Whether the locked file is still the one at path (not deleted, moved or replaced).
    bool IsLockedAt(const QString &path) const;
    void Unlock();

private:
    int fd_ = -1;
};
