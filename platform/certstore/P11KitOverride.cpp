/*
 * Works out, writes and takes back the small p11-kit module file that, placed in the user's
 * folder, stops p11-kit-proxy from loading one given library. SystemP11KitDirs supplies the
 * folders, and ProxyOverrideFor searches the system ones and returns the name and text of a file,
 * or nothing. WriteNewConfigFile puts such a text on disk and counts the folders it had to make;
 * RemoveWrittenConfigFile later needs that path, text and count to undo it. The functions share no
 * state in memory, and configuration files are read through ReadConfigText, with its size limit
 * and refusal of links.
 */
#include "P11KitOverride.h"

#include "RegularFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace certstore {
namespace {

// Far larger than any p11-kit configuration file.
constexpr std::size_t kMaxConfigSize = 64 * 1024;
constexpr const char *kProxyName = "p11-kit-proxy";

std::string trimmed(std::string_view text)
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

// The names of a comma and/or space separated list, as p11-kit splits enable-in and disable-in.
std::vector<std::string> listOf(const std::string &value)
{
    std::vector<std::string> names;
    std::string name;
    // The added comma ends the last name, which would otherwise never be pushed. Empty names are
    // dropped, so "a, b" gives a and b although both the comma and the space split it.
    for (const char c : value + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!name.empty())
                names.push_back(name);
            name.clear();
        } else {
            name += c;
        }
    }
    return names;
}

// A missing key counts as an empty list. Whole names are compared, so "p11-kit-proxy2" does not
// match "p11-kit-proxy".
bool lists(const std::map<std::string, std::string> &config, const char *key, const std::string &name)
{
    const auto it = config.find(key);
    if (it == config.end())
        return false;
    const auto names = listOf(it->second);
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string joined(const std::vector<std::string> &names)
{
    std::string out;
    for (const std::string &name : names)
        out += (out.empty() ? "" : ", ") + name;
    return out;
}

// The canonical form of a path, or the path itself when it cannot be resolved.
std::string canonical(const std::string &path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// Equal text is enough, even for files that do not exist; otherwise links are resolved, so a
// versioned file and a link to it count as one library.
bool sameLibrary(const std::string &a, const std::string &b)
{
    return a == b || canonical(a) == canonical(b);
}

// p11-kit's module file names: ".module" files starting with a letter or digit.
std::vector<std::string> moduleFilesIn(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return names;
    while (const dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        // The suffix is 7 characters long, so at least one must stand before it. The cast matters
        // because std::isalnum is undefined for negative char values.
        if (name.size() > 7 && name.ends_with(".module") && std::isalnum(static_cast<unsigned char>(name[0])))
            names.push_back(name);
    }
    ::closedir(d);
    // readdir gives no particular order; sorting makes the first match in ProxyOverrideFor the
    // same on every run.
    std::sort(names.begin(), names.end());
    return names;
}

std::string parentOf(const std::string &path);

} // namespace

bool ReadConfigText(const std::string &path, std::string &text)
{
    return files::ReadRegularFile(path, kMaxConfigSize, text, O_NOFOLLOW) == files::FileFault::None;
}

namespace {

// "/a/b" gives "/a", while "/a" and a name without a slash give "/". Loops that climb with it
// therefore end at "/".
std::string parentOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

P11KitDirs SystemP11KitDirs()
{
    P11KitDirs dirs;
    // p11-kit's own folders (pkg-config's p11_system_config_modules and p11_module_configs), with
    // /etc/pkcs11/modules, where distributions put them too.
    for (const char *dir : {P11KIT_SYSTEM_CONFIG_MODULES, "/etc/pkcs11/modules", P11KIT_MODULE_CONFIGS}) {
        // The build's folders may repeat the fixed one. The first occurrence keeps its place,
        // because the order of this list is the order of precedence.
        if (std::find(dirs.systemModules.begin(), dirs.systemModules.end(), dir) == dirs.systemModules.end())
            dirs.systemModules.push_back(dir);
    }
    dirs.moduleDir = P11KIT_MODULE_PATH;
    // "merge" stands when the file cannot be read or does not set user-config.
    std::string mode = "merge";
    if (const auto global = ReadP11KitConfig("/etc/pkcs11/pkcs11.conf")) {
        if (const auto it = global->find("user-config"); it != global->end())
            mode = it->second;
    }
    // With no system folders left, ProxyOverrideFor has nothing to search and returns nullopt.
    if (mode == "only")
        dirs.systemModules.clear();
    // p11-kit reads no user configuration in programs running as root or set-id.
    if (mode == "none" || std::getenv("P11_KIT_NO_USER_CONFIG") || ::getuid() == 0 ||
        ::getauxval(AT_SECURE) != 0)
        return dirs;
    // p11-kit's "~/.config" is $XDG_CONFIG_HOME when that is set.
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        dirs.userModules = std::string(config) + "/pkcs11/modules";
    else if (const char *home = std::getenv("HOME"); home && *home == '/')
        dirs.userModules = std::string(home) + "/.config/pkcs11/modules";
    // When neither variable holds an absolute path, userModules is still empty here, which
    // ProxyOverrideFor takes to mean that no override is possible.
    return dirs;
}

// Only the file name is looked at, and only its beginning, so versioned names such as
// "/usr/lib/libp11-kit.so.0" match too.
bool IsP11KitProxyLibrary(const std::string &library)
{
    const std::size_t slash = library.rfind('/');
    const std::string base = slash == std::string::npos ? library : library.substr(slash + 1);
    return base.starts_with("p11-kit-proxy.so") || base.starts_with("libp11-kit.so");
}

std::optional<std::map<std::string, std::string>> ReadP11KitConfig(const std::string &path)
{
    std::string text;
    if (!ReadConfigText(path, text))
        return std::nullopt;
    std::map<std::string, std::string> config;
    std::size_t at = 0;
    while (at < text.size()) {
        // A last line without a newline runs to the end of the text; `at` then lands past the end
        // and the loop stops.
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = trimmed(std::string_view(text).substr(at, end - at));
        at = end + 1;
        // The first colon splits the line, so a value may contain colons itself: "module: /a:b"
        // gives "/a:b". When a name is repeated, its last line wins.
        const std::size_t colon = line.find(':');
        if (line.empty() || line.front() == '#' || colon == std::string::npos)
            continue;
        config[trimmed(std::string_view(line).substr(0, colon))] =
            trimmed(std::string_view(line).substr(colon + 1));
    }
    return config;
}

// The order of the tests is the rule: a blank module settles it, then enable-in decides alone if
// present, and disable-in counts only without it. For example, "enable-in: firefox" keeps the
// proxy away although no disable-in names it.
bool KeepsProxyAway(const std::map<std::string, std::string> &config)
{
    if (const auto it = config.find("module"); it != config.end() && it->second.empty())
        return true;
    if (config.count("enable-in") != 0)
        return !lists(config, "enable-in", kProxyName);
    return lists(config, "disable-in", kProxyName);
}

std::optional<ProxyOverrideFile> ProxyOverrideFor(const std::string &library, const P11KitDirs &dirs)
{
    if (dirs.userModules.empty() || library.empty())
        return std::nullopt;
    // A library given by a bare name is found by the loader: only a file naming the same bare
    // name can be told to be it.
    for (const std::string &dir : dirs.systemModules) {
        for (const std::string &name : moduleFilesIn(dir)) {
            auto config = ReadP11KitConfig(dir + "/" + name);
            if (!config)
                continue;
            // The same name in a folder read earlier wins for each setting.
            for (const std::string &earlier : dirs.systemModules) {
                if (earlier == dir)
                    break;
                if (const auto first = ReadP11KitConfig(earlier + "/" + name))
                    for (const auto &[key, value] : *first)
                        (*config)[key] = value;
            }
            // Tested after the merge, since the path and the lists may come from files in
            // different folders.
            const auto module = config->find("module");
            if (module == config->end() || module->second.empty())
                continue;
            const std::string path =
                module->second.front() == '/' ? module->second : dirs.moduleDir + "/" + module->second;
            // A bare name is compared with the last part of the path: "libx.so" matches
            // "/usr/lib/pkcs11/libx.so". A library given with a slash is compared as a file.
            const bool same = library.find('/') == std::string::npos
                                  ? path.substr(path.rfind('/') + 1) == library
                                  : sameLibrary(path, library);
            if (!same)
                continue;
            // The first file naming the library decides; later ones are not tried, even when this
            // one needs no override.
            if (KeepsProxyAway(*config))
                return std::nullopt;
            ProxyOverrideFile file;
            file.fileName = name;
            file.text = "# Written by TokenDesk while a key of this module is registered in an NSS database\n"
                        "# that loads p11-kit-proxy: NSS reaches the key through its own module entry, so\n"
                        "# the proxy must not serve it a second time. Removed with the registration.\n";
            // KeepsProxyAway has returned false, so an enable-in present here does name the proxy.
            // Adding a disable-in would not help, as enable-in takes precedence over it.
            if (config->count("enable-in") != 0) {
                // The user's setting replaces the system's: its list without the proxy.
                std::vector<std::string> names = listOf(config->at("enable-in"));
                // "p11-kit-proxy, firefox" becomes "enable-in: firefox"; "p11-kit-proxy" alone
                // leaves no names and becomes a blank module.
                names.erase(std::remove(names.begin(), names.end(), kProxyName), names.end());
                // Loaded through the proxy alone: a blank module keeps it from being loaded at all.
                file.text += names.empty() ? std::string("module:\n") : "enable-in: " + joined(names) + "\n";
            } else {
                // The line written replaces the system's disable-in, so its names are carried
                // over: "firefox" becomes "disable-in: firefox, p11-kit-proxy". Without that,
                // firefox would load the module again.
                std::vector<std::string> names;
                if (const auto it = config->find("disable-in"); it != config->end())
                    names = listOf(it->second);
                names.push_back(kProxyName);
                file.text += "disable-in: " + joined(names) + "\n";
            }
            return file;
        }
    }
    return std::nullopt;
}

bool WriteNewConfigFile(const std::string &path, const std::string &text, int &madeDirs, std::string &why)
{
    madeDirs = 0;
    if (path.empty() || path.front() != '/') {
        why = "not an absolute path";
        return false;
    }
    // The missing folders, deepest first.
    std::vector<std::string> missing;
    struct stat st
    {
    };
    // Climbs until something exists. For /h/u/.config/pkcs11/modules/x.module with only /h/u
    // there, `missing` gets modules, pkcs11 and .config, in that order.
    for (std::string dir = parentOf(path); dir != "/" && ::lstat(dir.c_str(), &st) != 0;
         dir = parentOf(dir)) {
        if (errno != ENOENT) {
            why = dir + ": " + std::strerror(errno);
            return false;
        }
        missing.push_back(dir);
    }
    // Walked backwards, because mkdir needs the parent first. A folder that appeared meanwhile is
    // accepted. The count grows step by step, so it is usable by the caller even after a later
    // failure.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            why = *it + ": " + std::strerror(errno);
            return false;
        }
        ++madeDirs;
    }
    // O_CREAT with O_EXCL fails if anything has the name, a dangling link included, so a user's
    // file is never overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    // write may take only part of the text, so it is repeated from where it stopped. Any error but
    // EINTR leaves `done` short, which is the failure sign below.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // Saved now because close may overwrite the reason the write stopped.
    const int savedErrno = errno;
    // close can report a write error of its own, so success is known only after it. The partial
    // file is removed, but folders made above stay.
    if (::close(fd) != 0 || done != text.size()) {
        why = path + ": " + std::strerror(done != text.size() ? savedErrno : errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

OverrideRemoval RemoveWrittenConfigFile(const ProxyOverride &written)
{
    struct stat st
    {
    };
    // lstat looks at a link itself, so a dangling link is not taken for a missing file;
    // ReadConfigText then refuses it and the result is Changed.
    if (::lstat(written.path.c_str(), &st) != 0)
        return errno == ENOENT ? OverrideRemoval::Gone : OverrideRemoval::Failed;
    std::string text;
    if (!ReadConfigText(written.path, text) || text != written.text)
        return OverrideRemoval::Changed;
    if (::unlink(written.path.c_str()) != 0)
        return OverrideRemoval::Failed;
    // Only empty folders go: rmdir refuses the others.
    std::string dir = parentOf(written.path);
    // Climbs at most madeDirs levels and stops at the first refusal. With 2 for
    // /h/u/.config/pkcs11/modules/x.module, modules and pkcs11 may go but .config never does. A
    // folder that stays does not alter the result.
    for (int i = 0; i < written.madeDirs && dir != "/" && ::rmdir(dir.c_str()) == 0; ++i)
        dir = parentOf(dir);
    return OverrideRemoval::Removed;
}

} // namespace certstore
