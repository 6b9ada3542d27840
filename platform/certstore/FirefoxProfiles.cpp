#include "FirefoxProfiles.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace certstore {
namespace {

std::string trimmed(const std::string &text)
{
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

bool lowerEquals(const std::string &a, const char *b)
{
    std::string lower;
    for (char c : a)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == b;
}

bool isDirectory(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether another process holds a lock on the file (it is not created when missing).
bool fileLockedByOther(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool locked = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

// Whether the "lock" link ("address:+pid" or "address:pid") names a living process.
bool linkNamesLivingProcess(const std::string &path)
{
    char target[256];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    const std::string text(target, static_cast<std::size_t>(n));
    const auto colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string digits = text.substr(colon + 1);
    if (!digits.empty() && digits.front() == '+')
        digits.erase(0, 1);
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const pid_t pid = static_cast<pid_t>(std::atol(digits.c_str()));
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace

std::vector<std::string> FirefoxProfileDirs()
{
    std::vector<std::string> dirs;
    const char *home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return dirs;
    const std::string base = std::string(home) + "/.mozilla/firefox";
    std::ifstream in(base + "/profiles.ini");
    if (!in)
        return dirs;

    struct Entry
    {
        std::string path;
        bool relative = false;
    };
    std::vector<Entry> entries;
    bool inProfile = false;
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            const std::string name = line.substr(1, close == std::string::npos ? close : close - 1);
            inProfile = name.size() > 7 && lowerEquals(name.substr(0, 7), "profile");
            if (inProfile)
                entries.emplace_back();
            continue;
        }
        const auto eq = line.find('=');
        if (!inProfile || eq == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(0, eq));
        const std::string value = trimmed(line.substr(eq + 1));
        if (lowerEquals(key, "path"))
            entries.back().path = value;
        else if (lowerEquals(key, "isrelative"))
            entries.back().relative = value == "1";
    }
    for (const Entry &e : entries) {
        if (e.path.empty())
            continue;
        std::string dir = e.relative ? base + "/" + e.path : e.path;
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        if (dir.front() != '/' || !isDirectory(dir))
            continue;
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end())
            dirs.push_back(dir);
    }
    return dirs;
}

bool FirefoxProfileInUse(const std::string &dir)
{
    return fileLockedByOther(dir + "/.parentlock") || linkNamesLivingProcess(dir + "/lock");
}

} // namespace certstore
