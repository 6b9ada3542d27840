/*
 * Vets a library path with stat before the loader sees it, then opens the library either to keep
 * it or just long enough to look for one symbol. Both routes call dlopen only when the file check
 * returns an empty string, so empty text stands for "no problem" throughout.
 */
#include "SharedLibrary.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>

namespace {

QString FileKind(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a plain file");
}

QString LoaderError()
{
    // dlerror clears the message as it returns it, so the pointer is kept; a second call would
    // give null.
    const char *text = dlerror();
    return QStringLiteral("cannot be loaded: %1")
        .arg(text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error"));
}

} // namespace

QString LibraryFileProblem(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("no file named");
    if (!path.contains(QLatin1Char('/')))
        return {};
    struct stat file = {};
    if (stat(QFile::encodeName(path).constData(), &file) != 0) {
        // ENOTDIR means a parent in the path is no folder, as in "/etc/passwd/x.so".
        if (errno == ENOENT || errno == ENOTDIR)
            return QStringLiteral("not found");
        return QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!S_ISREG(file.st_mode))
        return QStringLiteral("not a regular file (%1)").arg(FileKind(file.st_mode));
    return {};
}

bool TSharedLibrary::Load(const QString &path)
{
    if (handle_)
        return true;
    error_ = LibraryFileProblem(path);
    if (!error_.isEmpty())
        return false;
    // Discards any older loader message, so LoaderError reports this dlopen.
    dlerror();
    handle_ = dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle_)
        error_ = LoaderError();
    return handle_ != nullptr;
}

void *TSharedLibrary::Resolve(const char *symbol) const
{
    return handle_ ? dlsym(handle_, symbol) : nullptr;
}

TLibraryProbe ProbeLibrary(const QString &path, const char *symbol)
{
    TLibraryProbe probe;
    probe.problem = LibraryFileProblem(path);
    if (!probe.problem.isEmpty())
        return probe;
    dlerror();
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        probe.problem = LoaderError();
        return probe;
    }
    // Only the yes or no is kept, because the address may be invalid after dlclose.
    probe.exportsSymbol = dlsym(handle, symbol) != nullptr;
    dlclose(handle);
    return probe;
}
