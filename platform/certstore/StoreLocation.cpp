/*
 * Turns the store options and the environment into two folder paths, and creates those folders on
 * request. ResolveLocation only looks and fills a ResolvedLocation; EnsureDatabaseDir and
 * EnsureRecordDir take that result and rely on its paths being absolute. Nothing is cached between
 * calls, so the environment is read afresh each time.
 */
#include "StoreLocation.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>

namespace certstore {
namespace {

constexpr std::string_view kRecordSubdir = "TokenDesk";

bool isDirectory(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string envValue(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string withoutTrailingSlashes(std::string path)
{
    // Stops at one character so that the root survives: "/a//" becomes "/a", but "///" becomes
    // "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The folder ends up inside an NSS module parameter string (configdir='...'); characters that
// NSS's parameter parser treats specially are refused rather than escaped, so that a path can
// never change what that string says.
bool isSafeDatabasePath(const std::string &path)
{
    if (path.empty() || path.front() != '/')
        return false;
    // Unsigned, so that UTF-8 bytes from 0x80 up pass instead of comparing as negative and below
    // 0x20.
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f || c == '\'' || c == '"' || c == '\\')
            return false;
    }
    return true;
}

bool makeDir(const std::string &path)
{
    if (::mkdir(path.c_str(), 0700) == 0)
        return true;
    // Another process may have created the folder first, which is fine; a plain file of that name
    // is not.
    return errno == EEXIST && isDirectory(path);
}

std::string homeDir()
{
    std::string home = withoutTrailingSlashes(envValue("HOME"));
    if (home.empty() || home.front() != '/' || !isDirectory(home))
        return {};
    return home;
}

} // namespace

int32_t ResolveLocation(const StoreOptions &options, ResolvedLocation &out)
{
    out = {};
    std::string db = options.database.empty() ? envValue("TOKEN_NSSDB") : options.database;
    if (db.empty()) {
        const std::string home = homeDir();
        if (home.empty())
            return StoreNoLocation;
        out.databaseDir = home + "/.pki/nssdb";
        out.databaseIsDefault = true;
    } else {
        // Another prefix, as in "dbm:/dir", stays in place and is refused below because the path
        // then does not start with '/'.
        if (db.starts_with("sql:"))
            db.erase(0, 4);
        // Only the shared SQLite format: the legacy and external formats are not supported.
        if (!isSafeDatabasePath(db))
            return StoreBadArgument;
        // Record entries are matched to a database by comparing this text, so "/a/db/" and "/a/db"
        // must come out the same.
        out.databaseDir = withoutTrailingSlashes(db);
    }

    std::string rec = options.recordDir;
    if (rec.empty()) {
        std::string config = withoutTrailingSlashes(envValue("XDG_CONFIG_HOME"));
        // A relative XDG_CONFIG_HOME counts as unset, whereas a relative recordDir from the caller
        // is an error.
        if (config.empty() || config.front() != '/') {
            const std::string home = homeDir();
            if (home.empty())
                return StoreNoLocation;
            config = home + "/.config";
        }
        rec = config + "/" + std::string(kRecordSubdir);
    } else if (rec.front() != '/') {
        return StoreBadArgument;
    }
    out.recordDir = withoutTrailingSlashes(rec);
    return StoreOk;
}

int32_t EnsureDatabaseDir(const ResolvedLocation &location)
{
    if (isDirectory(location.databaseDir))
        return StoreOk;
    if (location.databaseIsDefault) {
        const std::string home = homeDir();
        if (home.empty())
            return StoreNoLocation;
        // mkdir makes one level only, so the parent has to come first.
        if (!makeDir(home + "/.pki") || !makeDir(location.databaseDir))
            return StoreOpenFailed;
        return StoreOk;
    }
    const auto slash = location.databaseDir.find_last_of('/');
    // For "/nssdb" the slash is at 0 and substr would give an empty parent.
    const std::string parent = slash == 0 ? std::string("/") : location.databaseDir.substr(0, slash);
    if (!isDirectory(parent))
        return StoreNoLocation;
    return makeDir(location.databaseDir) ? StoreOk : StoreOpenFailed;
}

int32_t EnsureRecordDir(const ResolvedLocation &location)
{
    const std::string &dir = location.recordDir;
    // Create each missing component in turn, like mkdir -p.
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        // For "/home/u/.config" this tries "/home", "/home/u", then the whole path, whose end has
        // no slash to mark it.
        if (pos == dir.size() || dir[pos] == '/') {
            const std::string part = dir.substr(0, pos);
            if (!isDirectory(part) && !makeDir(part))
                return StoreRecordFailed;
        }
    }
    return StoreOk;
}

} // namespace certstore
