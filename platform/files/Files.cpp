/*
 * Appends bytes to a file through files::OpenRegularFile() and works out the configuration folder
 * from the environment; the two services share no state.
 */
#include "Files.h"

#include "RegularFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

bool AppendLineNoFollow(const QString &path, const QByteArray &bytes)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        return false;
    const int fd =
        files::OpenRegularFile(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    qsizetype done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
        } else {
            // write() may take only part of the bytes; the next turn continues after them.
            done += n;
        }
    }
    // A write error can surface as late as close(), so its result counts too.
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

static QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QString UserConfigHome()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (xdg.startsWith(u'/'))
        return withoutTrailingSlashes(xdg);
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) {
        if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
            home = QFile::decodeName(pw->pw_dir);
    }
    home = withoutTrailingSlashes(home);
    // A home of "/" is emptied so that the result is "/.config" and not "//.config".
    if (home == u"/")
        home.clear();
    return home + QStringLiteral("/.config");
}
