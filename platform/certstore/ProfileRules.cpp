/*
 * Decides whether a folder or a recorded piece of work may be used, by looking at the file system
 * without changing it. CheckProfileFolder resolves a listed path first and judges the real folder
 * by its place, its owner and the folders above it. PendingWorkRefusal compares recorded work with
 * the current rules, whose profile list must hold real paths. Both report a refusal as text, and
 * an empty text means acceptance.
 */
#include "ProfileRules.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace certstore {
namespace {

// An absolute folder from the environment, resolved; empty when unset or unusable.
std::string envFolder(const char *name)
{
    const char *value = std::getenv(name);
    return value && value[0] == '/' ? RealPath(value) : std::string();
}

std::string realHome()
{
    return envFolder("HOME");
}

std::string realConfig()
{
    const std::string config = envFolder("XDG_CONFIG_HOME");
    if (!config.empty())
        return config;
    // Reached when XDG_CONFIG_HOME is unset, relative or cannot be resolved.
    const char *home = std::getenv("HOME");
    return home && home[0] == '/' ? RealPath(std::string(home) + "/.config") : std::string();
}

bool isInside(const std::string &path, const std::string &folder)
{
    // The separator check keeps sibling names apart: for folder /home/u, /home/u/p is inside, but
    // /home/user2 is not, nor is /home/u itself. An empty folder (unresolved home) or "/" contains
    // nothing, as "/" would otherwise admit every path.
    return !folder.empty() && folder != "/" && path.size() > folder.size() + 1 && path.starts_with(folder) &&
           path[folder.size()] == '/';
}

// The folder ends up in an NSS module parameter string (configdir='...'); characters NSS's
// parser treats specially cannot be used there.
bool hasUnsafeCharacter(const std::string &path)
{
    return std::any_of(path.begin(), path.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7f || c == '\'' || c == '"' || c == '\\';
    });
}

bool othersMayWrite(const struct stat &st)
{
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Why the real folder outside the home is not the user's own; empty when it is.
std::string notOwnFolder(const std::string &real, const struct stat &st)
{
    if (st.st_uid != ::geteuid())
        return "outside the home folder and owned by another user";
    if (othersMayWrite(st))
        return "outside the home folder and writable by others";
    // Every folder is root's own: ownership tells nothing, so root's profiles stay in its home.
    if (::geteuid() == 0)
        return "outside the home folder of root";
    // A folder above that someone else may change could have the profile replaced by a link.
    for (std::string above = real.substr(0, real.find_last_of('/')); !above.empty();
         above = above.substr(0, above.find_last_of('/'))) {
        struct stat up;
        if (::lstat(above.c_str(), &up) != 0)
            return "outside the home folder, below a folder that cannot be looked at";
        // For /mnt/d/p this looks at /mnt/d, then /mnt. The sticky bit lets only an entry's owner,
        // the folder's owner or root rename or remove it, so a folder with mode 1777 passes and
        // one with 0777 does not.
        if ((up.st_uid != 0 && up.st_uid != ::geteuid()) || (othersMayWrite(up) && !(up.st_mode & S_ISVTX)))
            return "outside the home folder, below a folder others can change (" + above + ")";
    }
    return {};
}

} // namespace

std::string RealPath(const std::string &path)
{
    if (path.empty())
        return {};
    // Given a null buffer, realpath allocates the result, which must be freed here.
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return {};
    std::string out(real);
    std::free(real);
    return out;
}

ProfileFolder CheckProfileFolder(const std::string &listed)
{
    ProfileFolder out;
    // Clears realDir with each refusal, so a result never carries both a usable folder and a
    // reason.
    auto refuse = [&](std::string why) {
        out.realDir.clear();
        out.refusal = std::move(why);
        return out;
    };
    if (listed.empty() || listed.front() != '/')
        return refuse("not an absolute path");
    if (hasUnsafeCharacter(listed))
        return refuse("quote, backslash or control character in the path");
    struct stat st;
    // lstat, not stat: the listed name itself must be seen as a link, which stat would follow.
    if (::lstat(listed.c_str(), &st) != 0)
        return refuse("no such folder");
    if (S_ISLNK(st.st_mode))
        return refuse("a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return refuse(S_ISFIFO(st.st_mode) ? "a FIFO" : "not a folder");
    const std::string real = RealPath(listed);
    if (real.empty())
        return refuse("cannot be resolved");
    // Resolving a link in a parent folder can bring in characters the listed path did not have, so
    // the check is repeated.
    if (hasUnsafeCharacter(real))
        return refuse("quote, backslash or control character in the real path " + real);
    // Refills `st` from the real folder; the ownership check and the device and inode returned
    // below rely on it.
    if (::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return refuse("no such folder");
    if (!isInside(real, realHome()) && !isInside(real, realConfig())) {
        if (std::string why = notOwnFolder(real, st); !why.empty())
            return refuse(real == listed ? why : why + ": " + real);
    }
    if (::access(real.c_str(), R_OK | W_OK | X_OK) != 0)
        return refuse("cannot be read and written");
    out.realDir = real;
    out.device = st.st_dev;
    out.inode = st.st_ino;
    return out;
}

std::string PendingWorkRefusal(const PendingProfile &pending, const PendingWorkRules &rules)
{
    // An empty configured provider refuses everything instead of matching an empty recorded one;
    // the user's database is treated likewise below.
    if (rules.provider.empty() || pending.provider != rules.provider)
        return "for another provider (" + pending.provider + ")";
    if (!pending.library.empty() && pending.library != rules.library)
        return "with another module library (" + pending.library + ")";
    if (rules.userDatabase.empty() || pending.sourceDir != rules.userDatabase)
        return "its source is not the user's database (" + pending.sourceDir + ")";
    // Resolved afresh, since the folder may have gone or changed since it was recorded, and
    // because rules.profiles is compared as exact text.
    const std::string real = RealPath(pending.profileDir);
    if (real.empty())
        return "the profile folder is gone";
    if (std::find(rules.profiles.begin(), rules.profiles.end(), real) == rules.profiles.end())
        return "no profile list names it";
    return {};
}

bool ProfileHasOwnFiles(const std::string &dir, const std::vector<std::string> &ownFiles)
{
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // A link or folder bearing one of the names does not count as the file. With an empty list,
    // any real folder passes.
    return std::all_of(ownFiles.begin(), ownFiles.end(), [&](const std::string &name) {
        struct stat file;
        return ::lstat((dir + "/" + name).c_str(), &file) == 0 && S_ISREG(file.st_mode);
    });
}

const std::vector<std::string> &MozillaProfileFiles()
{
    static const std::vector<std::string> files{".parentlock", "cert9.db", "key4.db", "pkcs11.txt"};
    return files;
}

} // namespace certstore
