// Opening a file whose path a user controls (a configuration or language file, a profile list, an
// NSS database file, the registration record) without ever blocking on it.
//
// A FIFO put where a regular file belongs blocks open() until a writer comes, and a read() on it
// or on a terminal or socket blocks until data comes; either would freeze the program for good.
// So such a file is opened with O_NONBLOCK and O_NOCTTY (an open() that cannot complete at once
// fails instead), its type is taken with fstat() on the open descriptor (what was opened, not
// what the name pointed at a moment before), and anything but a regular file is refused. On a
// regular file O_NONBLOCK changes nothing.
//
// Plain C++ without Qt, so that the token library's copy of the certificate store uses it too.
#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>

namespace files {

enum class FileFault
{
    None,
    Missing,    // no such file (or a folder on the way is missing)
    NotRegular, // a FIFO, device, socket or folder
    TooLarge,   // more bytes than the caller's limit
    Failed,     // any other failure (permission, a link where O_NOFOLLOW was asked, I/O)
};

// Opens `path` with `flags` (O_RDONLY, or O_WRONLY / O_RDWR with O_CREAT, O_APPEND, O_EXCL,
// O_NOFOLLOW...) plus O_NONBLOCK, O_NOCTTY and O_CLOEXEC, and keeps the descriptor only when it is
// a regular file. Returns the descriptor, or -1 with `fault` set. `info`, when given, receives
// the file's fstat().
int OpenRegularFile(const char *path, int flags, mode_t mode = 0600, FileFault *fault = nullptr,
                    struct stat *info = nullptr);

// Reads the whole regular file at `path` into `out`, when it holds at most `maxBytes`. Memory is
// taken for what the file holds (its size when opened), not for the limit; a file that grows
// while it is read is read up to one byte past the limit, which makes it TooLarge. `openFlags` are
// added to O_RDONLY (O_NOFOLLOW to refuse a symbolic link in the file's place).
FileFault ReadRegularFile(const std::string &path, std::size_t maxBytes, std::string &out, int openFlags = 0);

// Whether `path` is missing or a regular file (a symbolic link counts as what it points to).
// For files another library opens by name (an NSS database's files), so that a FIFO or device
// in their place is noticed before that library blocks on it.
bool IsRegularOrMissing(const std::string &path);

} // namespace files
