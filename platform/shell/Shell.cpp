/*
 * Starts programs and web addresses without a shell, and finds the current user's processes by
 * walking /proc. Both ways of starting a program end in one detached QProcess start, while openUrl
 * hands the address to the desktop instead. Signalling checks the owner first and the name second
 * for each numeric /proc entry. No process list is kept between calls, so each look-up sees the
 * processes of that moment.
 */
#include "Shell.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {

QByteArray readProcFile(const QString &path, qint64 max = 64 * 1024)
{
    // A process may end at any moment, so a file that cannot be opened reads as empty and the
    // callers take that as no match.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    return f.read(max);
}

// Real user id from /proc/<pid>/status ("Uid:\treal\teffective\tsaved\tfs").
bool ownedByCurrentUser(const QString &procDir)
{
    for (const QByteArray &line : readProcFile(procDir + QStringLiteral("/status")).split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        // "Uid:\t1000\t1000\t1000\t1000" becomes "1000 1000 1000 1000", so part 0 is the real id.
        const QList<QByteArray> parts = line.mid(4).simplified().split(' ');
        bool ok = false;
        const uint uid = parts.value(0).toUInt(&ok);
        return ok && uid == static_cast<uint>(getuid());
    }
    return false;
}

bool processMatches(const QString &procDir, const QString &name)
{
    // The kernel adds " (deleted)" to the link once the executable is removed or replaced on disk;
    // a program updated while running must still match its name.
    QString exe = QFile::symLinkTarget(procDir + QStringLiteral("/exe"));
    exe.remove(QStringLiteral(" (deleted)"));
    if (!exe.isEmpty() && QFileInfo(exe).fileName() == name)
        return true;
    const QByteArray cmdline = readProcFile(procDir + QStringLiteral("/cmdline"), 8192);
    const QByteArray argv0 = cmdline.left(cmdline.indexOf('\0'));
    if (!argv0.isEmpty() && QFileInfo(QString::fromLocal8Bit(argv0)).fileName() == name)
        return true;
    // comm holds the name the kernel started (for a script: the script's file name) cut to 15
    // bytes; a 15-byte comm may be a cut longer name, so only shorter ones can match exactly.
    const QByteArray comm = readProcFile(procDir + QStringLiteral("/comm"), 64).trimmed();
    return comm.size() < 15 && QString::fromLocal8Bit(comm) == name;
}

} // namespace

bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                   qint64 *pid)
{
    if (program.isEmpty())
        return false;
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    // The detached program must not read from this process's standard input.
    p.setStandardInputFile(QProcess::nullDevice());
    return p.startDetached(pid);
}

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.isRelative() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool isWebAddress(const QString &text)
{
    return isWebAddress(QUrl(text, QUrl::TolerantMode));
}

bool openUrl(const QUrl &url)
{
    if (url.isEmpty() || !url.isValid())
        return false;
    return QDesktopServices::openUrl(url);
}

bool startBrowser(const QString &browser, const QUrl &url)
{
    // This check must stay ahead of the start: it guarantees that the argument begins with http
    // and not with a dash.
    if (!isWebAddress(url))
        return false;
    return startDetached(browser, {QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded))});
}

int signalProcessesByName(const QString &name, int signal)
{
    if (name.isEmpty())
        return 0;
    const pid_t self = getpid();
    int count = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        // Skips names that are not numbers, init and this process. Zero and negative ids must
        // never reach kill, which would take them as process groups.
        if (!ok || pid <= 1 || pid == self)
            continue;
        const QString dir = QStringLiteral("/proc/") + entry;
        if (!ownedByCurrentUser(dir) || !processMatches(dir, name))
            continue;
        // A process that ended since the look-up makes kill fail and is not counted. Signal 0
        // would count the matches without disturbing them.
        if (::kill(static_cast<pid_t>(pid), signal) == 0)
            ++count;
    }
    return count;
}

int endProcessesByName(const QString &name)
{
    // Only the first pass is counted; the second reads /proc anew and its result is dropped.
    const int killed = signalProcessesByName(name, SIGKILL);
    signalProcessesByName(name, SIGTERM);
    return killed;
}

} // namespace platform
