#include "RuntimeFolder.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

bool IsPrivateFolder(const QString &path)
{
    struct stat st
    {
    };
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

namespace {

QString MakePrivate(const QString &path)
{
    if (mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        return {};
    return IsPrivateFolder(path) ? path : QString();
}

} // namespace

QString PrivateRuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith(QLatin1Char('/')) && IsPrivateFolder(runtime)) {
        const QString folder = MakePrivate(runtime + QStringLiteral("/tokendesk"));
        if (!folder.isEmpty())
            return folder;
    }
    return MakePrivate(QStringLiteral("/tmp/tokendesk-%1").arg(geteuid()));
}
