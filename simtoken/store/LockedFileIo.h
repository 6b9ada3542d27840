// LockedFileIo: a key's files read and written while its lock is held. The object takes flock()
// on the key's lock file for its lifetime (another process holding it is waited for
// EnvTimeouts::lockMs() at most); files are opened without blocking and must be regular files,
// and a write replaces the file atomically.
#pragma once

#include "KeyStore.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace simtoken {

class LockedFileIo
{
public:
    LockedFileIo(const std::filesystem::path &lockFile, bool exclusive);
    ~LockedFileIo();
    LockedFileIo(const LockedFileIo &) = delete;
    LockedFileIo &operator=(const LockedFileIo &) = delete;

    bool ok() const { return fd_ >= 0; }
    // Why the lock was not taken: Busy (held elsewhere too long) or IoError.
    Status status() const { return ok() ? Status::Ok : status_; }

    // Reads a whole file: NotFound, Corrupt (not a regular file, or larger than a key file may
    // be) or IoError on failure.
    static Status readFile(const std::filesystem::path &path, std::string &out);
    // Writes to a temporary file beside the target, syncs it and renames it over the target, so a
    // reader sees either the old or the new file, never a part.
    static Status writeAtomically(const std::filesystem::path &path, std::string_view data);
    // Opens a file without blocking (a FIFO put in its place would block an ordinary open) and
    // refuses anything that is not a regular file. -1 with errno set on failure.
    static int openRegular(const std::filesystem::path &path, int flags, mode_t mode = 0);

private:
    int fd_ = -1;
    Status status_ = Status::IoError;
};

} // namespace simtoken
