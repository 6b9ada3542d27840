/*
 * Builds the system and version texts from os-release, the kernel's architecture and version
 * numbers set at build time. Parsing and formatting take their input as parameters, apart from the
 * functions that read the running system, so they can be used with any text or word size. The
 * operatingSystemName without parameters joins both halves and reads the file again on each call.
 */
#include "SystemFacts.h"

#include <QFile>
#include <QSysInfo>

namespace platform {

namespace {

// Undoes the shell-style quoting os-release allows: "..." or '...' with backslash escapes.
QString unquote(QByteArray value)
{
    value = value.trimmed();
    // The length check keeps a single quote character from serving as both the opening and the
    // closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.mid(1, value.size() - 2);
        QByteArray out;
        out.reserve(value.size());
        for (qsizetype i = 0; i < value.size(); ++i) {
            // The backslash is skipped and the character after it kept as it is; a backslash at
            // the very end stays.
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            out.append(value[i]);
        }
        value = out;
    }
    return QString::fromUtf8(value);
}

} // namespace

OsRelease parseOsRelease(const QByteArray &text)
{
    OsRelease r;
    // Held apart until all lines are read, so VERSION wins wherever it stands in the file.
    QString versionId;
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QString value = unquote(line.mid(eq + 1));
        // When a key is repeated, the last line counts.
        if (key == "NAME")
            r.name = value;
        else if (key == "VERSION")
            r.version = value;
        else if (key == "VERSION_ID")
            versionId = value;
        else if (key == "PRETTY_NAME")
            r.prettyName = value;
    }
    if (r.version.isEmpty())
        r.version = versionId;
    return r;
}

OsRelease readOsRelease()
{
    // The first file that opens is used alone; the two are never merged.
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile f(QString::fromLatin1(path));
        if (f.open(QIODevice::ReadOnly))
            return parseOsRelease(f.read(64 * 1024));
    }
    return {};
}

int systemWordSize()
{
    // The kernel's architecture decides, as the 64-bit test of the system page asks about the
    // system rather than about this process.
    const QString arch = QSysInfo::currentCpuArchitecture();
    // "x86_64" and "arm64" contain the number, "s390x" is 64-bit without it, and "i386" falls
    // through to 32.
    if (arch.contains(QLatin1String("64")) || arch == QLatin1String("s390x"))
        return 64;
    if (arch.isEmpty())
        return QSysInfo::WordSize;
    return 32;
}

QString operatingSystemName(const OsRelease &release, int wordSize)
{
    QString name = release.name;
    if (!name.isEmpty() && !release.version.isEmpty())
        name += QLatin1Char(' ') + release.version;
    // PRETTY_NAME is used without adding the version. Name "Foo" with version "12" gives "Foo 12
    // (64-bit)" on a 64-bit system.
    if (name.isEmpty())
        name = release.prettyName;
    if (name.isEmpty())
        return QStringLiteral("Linux ?");
    return name + (wordSize == 64 ? QStringLiteral(" (64-bit)") : QStringLiteral(" (32-bit)"));
}

QString operatingSystemName()
{
    return operatingSystemName(readOsRelease(), systemWordSize());
}

QString programFileVersion()
{
    // CMake leaves an unset version component empty; "+ 0" turns that into 0.
    const int major = TOKEN_VERSION_MAJOR + 0, minor = TOKEN_VERSION_MINOR + 0;
    const int patch = TOKEN_VERSION_PATCH + 0, build = TOKEN_VERSION_BUILD + 0;
    return QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(patch).arg(build);
}

} // namespace platform
