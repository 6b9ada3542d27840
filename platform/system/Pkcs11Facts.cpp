/*
 * Answers two separate questions about PKCS#11 libraries: whether a module file is registered in
 * the p11-kit folders, and which version a library has. For the version, the library is loaded
 * into this process and asked through its function list; if that gives nothing, the number in its
 * real file name is used. A failure at any step shows as false or an empty string.
 */
#include "Pkcs11Facts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <dlfcn.h>
#include <link.h>

#include <p11-kit/pkcs11.h>

namespace platform {

namespace {

bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..") && !name.contains(QChar(0));
}

QString reportedVersion(void *handle)
{
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    if (!getList)
        return {};
    CK_FUNCTION_LIST_PTR fn = nullptr;
    // C_Finalize is required before anything is called, because a successful C_Initialize must be
    // undone below.
    if (getList(&fn) != CKR_OK || !fn || !fn->C_Initialize || !fn->C_GetInfo || !fn->C_Finalize)
        return {};
    const CK_RV init = fn->C_Initialize(nullptr);
    if (init != CKR_OK && init != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        return {};
    CK_INFO info{};
    // The result is checked only after finalising, so a failed C_GetInfo does not leave the module
    // initialised.
    const CK_RV rv = fn->C_GetInfo(&info);
    // Finalise only what this call initialised: a module already in use keeps its state.
    if (init == CKR_OK)
        fn->C_Finalize(nullptr);
    if (rv != CKR_OK)
        return {};
    return QStringLiteral("%1.%2").arg(info.libraryVersion.major).arg(info.libraryVersion.minor);
}

// Gives the path the loader actually opened, which a bare library name found by its search does
// not tell.
QString loadedPath(void *handle)
{
    struct link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return {};
    return QString::fromLocal8Bit(map->l_name);
}

} // namespace

QStringList p11KitModuleDirectories()
{
    QStringList dirs;
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!config.isEmpty())
        dirs << config + QStringLiteral("/pkcs11/modules");
    const QString home = QDir::homePath() + QStringLiteral("/.config/pkcs11/modules");
    // With XDG_CONFIG_HOME set to ~/.config both paths are equal, and the folder is listed once.
    if (!dirs.contains(home))
        dirs << home;
    dirs << QStringLiteral("/etc/pkcs11/modules") << QStringLiteral("/usr/share/p11-kit/modules");
    return dirs;
}

bool isP11KitModuleRegistered(const QString &name, const QStringList &dirs)
{
    if (!isPlainFileName(name))
        return false;
    for (const QString &dir : dirs) {
        if (QFileInfo(dir + QLatin1Char('/') + name + QStringLiteral(".module")).isFile())
            return true;
    }
    return false;
}

QString versionFromFileName(const QString &fileName)
{
    // The number must follow ".so." and end the name: "libfoo-1.2.so" gives nothing.
    static const QRegularExpression re(QStringLiteral("\\.so\\.(\\d+(?:\\.\\d+)*)$"));
    const auto m = re.match(QFileInfo(fileName).fileName());
    return m.hasMatch() ? m.captured(1) : QString();
}

QString libraryVersion(const QString &library, const QString &baseDir)
{
    if (library.isEmpty() || library.contains(QChar(0)))
        return {};
    QString path = library;
    if (QDir::isRelativePath(library) && !baseDir.isEmpty()) {
        const QString candidate = QDir(baseDir).filePath(library);
        // The absolute path contains a slash, so dlopen takes this very file. Without a candidate
        // the name stays as given and the loader may search for it.
        if (QFileInfo::exists(candidate))
            path = QDir(candidate).absolutePath();
    }
    // A path names one file: never let the loader search elsewhere for a missing one.
    if (path.contains(QLatin1Char('/')) && !QFileInfo(path).isFile())
        return {};

    const QByteArray native = QFile::encodeName(path);
    // RTLD_NOLOAD gives a handle only for a library already in the process; a real load follows
    // only when there is none. RTLD_NOW makes unresolved functions fail here and not in a later
    // call.
    void *handle = dlopen(native.constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle)
        handle = dlopen(native.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Not loadable here (other architecture, missing dependency): the name may still tell.
        return versionFromFileName(QFileInfo(path).canonicalFilePath());
    }
    const QString version = reportedVersion(handle);
    if (!version.isEmpty())
        return version;
    QString real = loadedPath(handle);
    if (real.isEmpty())
        real = path;
    // A link libfoo.so that leads to libfoo.so.1.2 gives "1.2".
    return versionFromFileName(QFileInfo(real).canonicalFilePath());
}

} // namespace platform
