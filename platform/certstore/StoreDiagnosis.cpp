#include "StoreDiagnosis.h"

#include "RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace certstore {
namespace {

// SQLite's locks are POSIX record locks on a range of bytes at 1 GiB in the database file: the
// pending byte, the reserved byte and the shared range (510 bytes).
constexpr off_t kSqliteLockStart = 0x40000000;
constexpr off_t kSqliteLockLength = 512;

bool isDanglingLink(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0 &&
           errno == ENOENT;
}

bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// True when the file starts as an SQLite database does (an empty file is a new database). A FIFO
// or device in its place is no database, and is never read (it could block for good).
bool looksLikeSqlite(const std::string &path)
{
    files::FileFault fault = files::FileFault::None;
    const int fd = files::OpenRegularFile(path.c_str(), O_RDONLY, 0, &fault);
    if (fd < 0)
        return fault != files::FileFault::NotRegular; // unreadable: another check says why
    char header[16] = {};
    const ssize_t n = ::read(fd, header, sizeof header);
    ::close(fd);
    return n == 0 || (n == sizeof header && std::memcmp(header, "SQLite format 3", 16) == 0);
}

// The process holding a lock on the database file that a writer would wait for; 0 when none.
pid_t lockHolder(const std::string &path)
{
    const int fd = files::OpenRegularFile(path.c_str(), O_RDONLY, 0);
    if (fd < 0)
        return 0;
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kSqliteLockStart;
    lock.l_len = kSqliteLockLength;
    const bool asked = ::fcntl(fd, F_GETLK, &lock) == 0;
    ::close(fd);
    return asked && lock.l_type != F_UNLCK ? lock.l_pid : 0;
}

bool writable(const std::string &path)
{
    return ::access(path.c_str(), W_OK) == 0;
}

} // namespace

StoreDiagnosis DiagnoseDatabaseDir(const std::string &dir)
{
    StoreDiagnosis d;
    auto found = [&](StoreFault fault, const std::string &path, std::string reason) {
        d.fault = fault;
        d.path = path;
        d.reason = std::move(reason);
        return d;
    };
    if (isDanglingLink(dir))
        return found(StoreFault::DanglingLink, dir, "a symbolic link to a missing folder");
    const std::string dbFiles[] = {dir + "/cert9.db", dir + "/key4.db", dir + "/pkcs11.txt"};
    for (const std::string &file : dbFiles) {
        if (isDanglingLink(file))
            return found(StoreFault::DanglingLink, file, "a symbolic link to a missing file");
    }
    for (const std::string &file : dbFiles) {
        if (!files::IsRegularOrMissing(file))
            return found(StoreFault::NotDatabase, file, "not a regular file (a FIFO, device or folder)");
    }
    for (const std::string &file : {dbFiles[0], dbFiles[1]}) {
        if (exists(file) && !looksLikeSqlite(file))
            return found(StoreFault::NotDatabase, file, "not a database (damaged or replaced)");
    }
    for (const std::string &file : {dbFiles[0], dbFiles[1]}) {
        if (const pid_t holder = exists(file) ? lockHolder(file) : 0)
            return found(StoreFault::Locked, file,
                         "locked by another program (process " + std::to_string(holder) + ")");
    }
    struct statvfs fs;
    const std::string where = exists(dir) ? dir : dir.substr(0, dir.find_last_of('/'));
    if (::statvfs(where.c_str(), &fs) == 0) {
        if (fs.f_flag & ST_RDONLY)
            return found(StoreFault::ReadOnly, where, "read-only file system");
        if (fs.f_bavail == 0)
            return found(StoreFault::NoSpace, where, "no space left on the file system");
    }
    if (exists(dir) && !writable(dir))
        return found(StoreFault::ReadOnly, dir, "read-only (no write permission)");
    for (const std::string &file : {dbFiles[0], dbFiles[1]}) {
        if (exists(file) && !writable(file))
            return found(StoreFault::ReadOnly, file, "read-only (no write permission)");
    }
    return d;
}

StoreDiagnosis DiagnoseStore(const StoreOptions &options)
{
    ResolvedLocation loc;
    if (ResolveLocation(options, loc) != StoreOk) {
        StoreDiagnosis d;
        d.fault = StoreFault::NoLocation;
        d.path = options.database;
        d.reason = "no usable home folder or database path";
        return d;
    }
    return DiagnoseDatabaseDir(loc.databaseDir);
}

} // namespace certstore
