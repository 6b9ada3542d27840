#include "FirefoxProfiles.h"

#include "IniFile.h"
#include "ProfileRules.h"
#include "RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace certstore {
namespace {

// A profile list is a few lines per profile; anything far larger is not one.
constexpr qint64 kMaxListSize = 1024 * 1024;

QString envPath(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty() || !value.startsWith(QLatin1Char('/')))
        return {};
    return QDir::cleanPath(value);
}

QString homeFolder()
{
    return envPath("HOME");
}

QString configFolder()
{
    const QString config = envPath("XDG_CONFIG_HOME");
    if (!config.isEmpty())
        return config;
    const QString home = homeFolder();
    return home.isEmpty() ? QString() : home + QStringLiteral("/.config");
}

// Whether a "lock" link ("address:+pid" or "address:pid") names a living process.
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

// Whether another process or open file holds a lock on ".parentlock". The file is opened for
// reading only, so that looking never reports a written file to a watcher of the folder.
bool parentLockTaken(const std::string &dir)
{
    const std::string path = dir + "/.parentlock";
    files::FileFault fault = files::FileFault::None;
    const int fd = files::OpenRegularFile(path.c_str(), O_RDONLY | O_NOFOLLOW, 0, &fault);
    if (fd < 0)
        return fault != files::FileFault::Missing; // a link or FIFO in its place: leave the profile alone
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool taken = ::fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
    ::close(fd);
    return taken;
}

class Scanner
{
public:
    FirefoxProfileScan result;

    void scanRoot(const QString &root)
    {
        const QFileInfo rootInfo(root);
        if (!rootInfo.isDir())
            return;
        for (const QString &name : {QStringLiteral("profiles.ini"), QStringLiteral("installs.ini")}) {
            const QString path = root + QLatin1Char('/') + name;
            const QFileInfo info(path);
            if (!info.exists() && !info.isSymLink())
                continue;
            if (!info.isFile()) {
                skip(path, QStringLiteral("not a regular file"));
                continue;
            }
            if (info.size() > kMaxListSize) {
                skip(path, QStringLiteral("larger than 1 MiB"));
                continue;
            }
            const IniFile ini(path);
            if (ini.status() != IniFile::Status::Ok) {
                skip(path, QStringLiteral("cannot be read"));
                continue;
            }
            if (!ini.isText()) {
                skip(path, QStringLiteral("not a text file"));
                continue;
            }
            if (name == QLatin1String("profiles.ini"))
                readProfiles(root, path, ini);
            else
                readInstalls(root, path, ini);
        }
    }

private:
    void skip(const QString &what, const QString &reason)
    {
        result.skipped.push_back((what + QStringLiteral(": ") + reason).toStdString());
    }

    void readProfiles(const QString &root, const QString &listPath, const IniFile &ini)
    {
        static const QRegularExpression profileSection(QStringLiteral("^Profile[0-9]+$"),
                                                       QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression installSection(QStringLiteral("^Install[0-9A-Fa-f]+$"),
                                                       QRegularExpression::CaseInsensitiveOption);
        const QStringList sections = ini.sections();
        for (const QString &section : sections) {
            if (!profileSection.match(section).hasMatch())
                continue;
            const QString where = listPath + QStringLiteral(" [") + section + QLatin1Char(']');
            const QString path = ini.readString(section, QStringLiteral("Path"));
            if (path.isEmpty()) {
                skip(where, QStringLiteral("no Path"));
                continue;
            }
            const QString relative = ini.readString(section, QStringLiteral("IsRelative"));
            if (relative == QLatin1String("1"))
                use(where, root + QLatin1Char('/') + path);
            else if (path.startsWith(QLatin1Char('/')))
                use(where, path);
            else
                skip(where, QStringLiteral("relative Path without IsRelative=1"));
        }
        // The default profile of each installation, which a profile list normally names again.
        for (const QString &section : sections) {
            if (installSection.match(section).hasMatch())
                useDefault(root, listPath, section, ini);
        }
    }

    void readInstalls(const QString &root, const QString &listPath, const IniFile &ini)
    {
        for (const QString &section : ini.sections())
            useDefault(root, listPath, section, ini);
    }

    // Default= is the profile's Path as the profile list writes it: relative to the Firefox
    // folder unless absolute.
    void useDefault(const QString &root, const QString &listPath, const QString &section, const IniFile &ini)
    {
        const QString path = ini.readString(section, QStringLiteral("Default"));
        if (path.isEmpty())
            return;
        const QString where = listPath + QStringLiteral(" [") + section + QLatin1Char(']');
        use(where, path.startsWith(QLatin1Char('/')) ? path : root + QLatin1Char('/') + path);
    }

    void use(const QString &where, const QString &listed)
    {
        const QString dir = QDir::cleanPath(listed);
        const ProfileFolder folder = CheckProfileFolder(QFile::encodeName(dir).toStdString());
        if (!folder.refusal.empty()) {
            skip(where + QStringLiteral(" ") + dir, QFile::decodeName(folder.refusal.c_str()));
            return;
        }
        // The same profile listed twice, in one list or in two, or by two paths.
        if (!seen_.insert({folder.device, folder.inode}).second)
            return;
        result.dirs.push_back(folder.realDir);
    }

    std::set<std::pair<dev_t, ino_t>> seen_;

public:
    // A database folder a program keeps outside any profile list, checked as a listed profile.
    void useFolder(const QString &where, const QString &dir) { use(where, dir); }
};

} // namespace

namespace {

enum class Base
{
    Config, // $XDG_CONFIG_HOME, else $HOME/.config
    Home,
};

// Where each program keeps its profile lists, in the order they are read.
struct ProfileListFolder
{
    Base base;
    const char *folder;
};

constexpr ProfileListFolder kProfileListFolders[] = {
    // Firefox: current builds, older builds, snap, flatpak.
    {Base::Config, "mozilla/firefox"},
    {Base::Home, ".mozilla/firefox"},
    {Base::Home, "snap/firefox/common/.mozilla/firefox"},
    {Base::Home, ".var/app/org.mozilla.firefox/.mozilla/firefox"},
    // Thunderbird: the Debian package, snap, flatpak.
    {Base::Home, ".thunderbird"},
    {Base::Home, "snap/thunderbird/common/.thunderbird"},
    {Base::Home, ".var/app/org.mozilla.Thunderbird/.thunderbird"},
};

// NSS databases of programs without profile lists: Chromium from snap and from flatpak.
constexpr const char *kHomeDatabaseFolders[] = {
    "snap/chromium/current/.pki/nssdb",
    ".var/app/org.chromium.Chromium/.pki/nssdb",
};

} // namespace

std::vector<std::string> FirefoxProfileRoots()
{
    std::vector<std::string> roots;
    const QString config = configFolder();
    const QString home = homeFolder();
    for (const ProfileListFolder &f : kProfileListFolders) {
        const QString base = f.base == Base::Config ? config : home;
        if (base.isEmpty())
            continue;
        const std::string path =
            QFile::encodeName(base + QLatin1Char('/') + QLatin1String(f.folder)).toStdString();
        if (std::find(roots.begin(), roots.end(), path) == roots.end())
            roots.push_back(path);
    }
    return roots;
}

FirefoxProfileScan ScanOtherNssDatabases()
{
    Scanner scanner;
    const QString home = homeFolder();
    if (home.isEmpty())
        return {};
    for (const char *folder : kHomeDatabaseFolders) {
        const QString dir = home + QLatin1Char('/') + QLatin1String(folder);
        // Only where the program made its database.
        if (QFileInfo::exists(dir) || QFileInfo(dir).isSymLink())
            scanner.useFolder(QStringLiteral("NSS database"), dir);
    }
    return std::move(scanner.result);
}

FirefoxProfileScan ScanFirefoxProfiles()
{
    Scanner scanner;
    for (const std::string &root : FirefoxProfileRoots())
        scanner.scanRoot(QFile::decodeName(root.c_str()));
    return std::move(scanner.result);
}

bool FirefoxProfileInUse(const std::string &dir)
{
    return parentLockTaken(dir) || linkNamesLivingProcess(dir + "/lock");
}

FirefoxProfileHold::FirefoxProfileHold(const std::string &dir, bool createLockFile)
{
    // Looked at read-only first: opening the file for writing while Firefox holds it would
    // report a written file to the watcher of an open profile at every look.
    if (FirefoxProfileInUse(dir))
        return;
    const std::string path = dir + "/.parentlock";
    const int fd =
        files::OpenRegularFile(path.c_str(), O_RDWR | (createLockFile ? O_CREAT : 0) | O_NOFOLLOW, 0644);
    if (fd < 0)
        return;
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

FirefoxProfileHold::~FirefoxProfileHold()
{
    if (fd_ >= 0)
        ::close(fd_);
}

FirefoxProfileHold::FirefoxProfileHold(FirefoxProfileHold &&other) noexcept
    : fd_(std::exchange(other.fd_, -1))
{}

FirefoxProfileHold &FirefoxProfileHold::operator=(FirefoxProfileHold &&other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

} // namespace certstore
