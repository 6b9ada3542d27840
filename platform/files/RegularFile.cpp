/*
 * Opens a path and keeps the descriptor only if fstat() shows a regular file, and reads such a
 * file whole within a byte limit. ReadRegularFile() goes through OpenRegularFile() and passes its
 * fault on, while IsRegularOrMissing() checks by name without opening anything.
 */
#include "RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace files {
namespace {

FileFault faultOf(int error)
{
    return error == ENOENT || error == ENOTDIR ? FileFault::Missing : FileFault::Failed;
}

} // namespace

int OpenRegularFile(const char *path, int flags, mode_t mode, FileFault *fault, struct stat *info)
{
    FileFault local = FileFault::None;
    // Refers to the caller's variable or to the local one, so the code below can set it without a
    // null check.
    FileFault &why = fault ? *fault : local;
    why = FileFault::None;
    if (!path || !*path) {
        why = FileFault::Missing;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // ENXIO: a FIFO opened for writing without a reader.
        why = errno == ENXIO || errno == EISDIR ? FileFault::NotRegular : faultOf(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = FileFault::NotRegular;
        ::close(fd);
        // Set after close(), which may change errno itself.
        errno = EINVAL;
        return -1;
    }
    if (info)
        *info = st;
    return fd;
}

FileFault ReadRegularFile(const std::string &path, std::size_t maxBytes, std::string &out, int openFlags)
{
    out.clear();
    FileFault fault = FileFault::None;
    struct stat st;
    const int fd = OpenRegularFile(path.c_str(), O_RDONLY | openFlags, 0, &fault, &st);
    if (fd < 0)
        return fault;
    const std::size_t size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    if (size > maxBytes) {
        ::close(fd);
        return FileFault::TooLarge;
    }
    // The size the file has now, and one byte more to see the end (or growth) in the same call.
    out.resize(size + 1);
    std::size_t done = 0;
    for (;;) {
        if (done == out.size()) {
            if (out.size() > maxBytes)
                break; // grew past the limit while being read
            // Doubles the buffer, up to one byte past the limit. A file of 10 bytes starts with a
            // buffer of 11: if it has not grown, the read into the last byte returns 0 and the
            // loop ends; if it has, the buffer goes to 22, or to maxBytes + 1 when that is less.
            out.resize(std::min(out.size() * 2, maxBytes + 1));
        }
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            out.clear();
            return FileFault::Failed;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(done);
    if (done > maxBytes) {
        // No partial content is left for the caller beside a fault.
        out.clear();
        return FileFault::TooLarge;
    }
    return FileFault::None;
}

bool IsRegularOrMissing(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    return S_ISREG(st.st_mode);
}

} // namespace files
