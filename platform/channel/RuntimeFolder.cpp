/*
 * Finds a folder that only this user can enter and explains each place it turns down.
 * DefaultRuntimeFolderPlaces reads the environment, ChooseRuntimeFolder tries those places in
 * order, and PrivateRuntimeFolder prints the refusals and returns the result. Every candidate
 * passes through FolderRefusal, where an empty text means the folder is usable. The search runs
 * anew on each call; only the set of lines already printed is kept.
 */
#include "RuntimeFolder.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Creates the folder with mode 0700 when it is missing (an existing one is left as it is), then
// checks it. Empty refusal: the folder can be used.
QString MakePrivate(const QString &path)
{
    // EEXIST is no failure yet: whatever stands at the path, even a file or a link, is judged by
    // FolderRefusal.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot be created: %1").arg(errnoText(errno));
    return FolderRefusal(path);
}

} // namespace

QString MakePrivateFolder(const QString &path)
{
    return MakePrivate(path);
}

QString FolderRefusal(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat seen
    {
    };
    if (::lstat(name.constData(), &seen) != 0)
        return QStringLiteral("cannot be read: %1").arg(errnoText(errno));
    if (S_ISLNK(seen.st_mode))
        return QStringLiteral("is a symbolic link");
    if (!S_ISDIR(seen.st_mode))
        return QStringLiteral("is not a folder");
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("cannot be opened: %1").arg(errnoText(errno));
    struct stat opened
    {
    };
    const bool statOk = ::fstat(fd, &opened) == 0;
    // Taken before close, which may change errno and so the reason reported.
    const int err = errno;
    ::close(fd);
    if (!statOk)
        return QStringLiteral("cannot be read: %1").arg(errnoText(err));
    // The same device and inode show that the folder opened is the one lstat saw; owner and mode
    // are then read from the open folder, not from the path again.
    if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)
        return QStringLiteral("was replaced while it was checked");
    if (opened.st_uid != ::geteuid())
        return QStringLiteral("is owned by user %1, not by this user (%2)")
            .arg(opened.st_uid)
            .arg(::geteuid());
    // The mask keeps the set-id and sticky bits, so 02700 is refused as well as 0755. The text
    // shows four octal digits, as in "has mode 0755, not 0700".
    if ((opened.st_mode & 07777) != 0700)
        return QStringLiteral("has mode %1, not 0700").arg(opened.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

bool IsPrivateFolder(const QString &path)
{
    return FolderRefusal(path).isEmpty();
}

RuntimeFolderPlaces DefaultRuntimeFolderPlaces()
{
    RuntimeFolderPlaces places;
    places.runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    places.sharedFallback = QStringLiteral("/tmp/tokendesk-%1").arg(::geteuid());
    places.cacheDir = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME counts as unset. Without an absolute HOME either, cacheDir stays
    // empty and ChooseRuntimeFolder leaves the cache folder out.
    if (!places.cacheDir.startsWith(QLatin1Char('/'))) {
        const QString home = qEnvironmentVariable("HOME");
        places.cacheDir = home.startsWith(QLatin1Char('/')) ? home + QStringLiteral("/.cache") : QString();
    }
    return places;
}

RuntimeFolderChoice ChooseRuntimeFolder(const RuntimeFolderPlaces &places)
{
    RuntimeFolderChoice choice;
    auto refuse = [&choice](const QString &folder, const QString &why) {
        choice.refusals << folder + QStringLiteral(": ") + why;
    };

    // An unset runtimeDir is passed over without a refusal. One with mode 0755 adds
    // "/run/user/1000: has mode 0755, not 0700", and the search goes on to the next place.
    if (!places.runtimeDir.isEmpty()) {
        if (!places.runtimeDir.startsWith(QLatin1Char('/'))) {
            refuse(places.runtimeDir, QStringLiteral("is no absolute path"));
        } else if (const QString why = FolderRefusal(places.runtimeDir); !why.isEmpty()) {
            refuse(places.runtimeDir, why);
        } else {
            const QString folder = places.runtimeDir + QStringLiteral("/tokendesk");
            const QString refused = MakePrivate(folder);
            if (refused.isEmpty()) {
                choice.folder = folder;
                return choice;
            }
            refuse(folder, refused);
        }
    }

    const QString cacheFolder = places.cacheDir.startsWith(QLatin1Char('/'))
                                    ? places.cacheDir + QStringLiteral("/tokendesk-runtime")
                                    : QString();
    // This only looks: a missing or unsuitable cache folder is neither created nor recorded here.
    // It gets its refusal, if any, at the last step, after the shared fallback was tried.
    if (!cacheFolder.isEmpty() && IsPrivateFolder(cacheFolder)) {
        choice.folder = cacheFolder;
        return choice;
    }

    if (!places.sharedFallback.isEmpty()) {
        const QString refused = MakePrivate(places.sharedFallback);
        if (refused.isEmpty()) {
            choice.folder = places.sharedFallback;
            return choice;
        }
        refuse(places.sharedFallback, refused);
    }

    // With no absolute cacheDir there is nothing left to try, so folder stays empty and the
    // refusals gathered so far tell why.
    if (cacheFolder.isEmpty())
        return choice;
    // The cache folder itself may be missing; the XDG rules want it private when it is made.
    if (::mkdir(QFile::encodeName(places.cacheDir).constData(), 0700) != 0 && errno == ENOENT)
        QDir().mkpath(places.cacheDir);
    const QString refused = MakePrivate(cacheFolder);
    if (refused.isEmpty())
        choice.folder = cacheFolder;
    else
        refuse(cacheFolder, refused);
    return choice;
}

QString PrivateRuntimeFolder()
{
    const RuntimeFolderChoice choice = ChooseRuntimeFolder(DefaultRuntimeFolderPlaces());
    static QSet<QString> said;
    for (const QString &refusal : choice.refusals) {
        // The line names the outcome too, so the same refusal is printed again if a later call
        // ends up with another folder. Both texts go in through one arg call, so a "%2" within a
        // folder's name is not taken for a placeholder.
        const QString line =
            QStringLiteral("runtime folder refused: %1; %2")
                .arg(refusal, choice.folder.isEmpty() ? QStringLiteral("no private folder is left to use")
                                                      : QStringLiteral("using %1").arg(choice.folder));
        if (said.contains(line))
            continue;
        said.insert(line);
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.toLocal8Bit().constData());
    }
    return choice.folder;
}
