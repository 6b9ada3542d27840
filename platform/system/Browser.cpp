/*
 * Finds the default browser in steps: a desktop id, its desktop file, the program in the Exec
 * line, and last the version that program prints. The id comes from xdg-settings or, failing that,
 * from the mimeapps.list files, and it counts only when its desktop file exists. Without an id,
 * x-www-browser is looked up instead. The functions keep no results between calls, and they block
 * the calling thread while a child program runs, so defaultBrowser can wait for two programs in a
 * row.
 */
#include "Browser.h"

#include "RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// Limits what runQuietly returns, not what the child may write.
constexpr qint64 kMaxOutput = 16 * 1024;

// Names that pass are joined to a folder path, so one such as "../x.desktop" must not lead out of
// that folder.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

// Lists the user's folder first and the system folders after it, which gives the user's files
// precedence in the searches. An empty variable counts as unset, and empty list parts are skipped:
// "/a::/b" adds /a and /b. homeDefault needs its leading slash, as it is appended directly to the
// home path.
QStringList xdgDirs(const char *homeVar, const QString &homeDefault, const char *dirsVar,
                    const QString &dirsDefault)
{
    QStringList dirs;
    const QString home = qEnvironmentVariable(homeVar);
    dirs << (home.isEmpty() ? QDir::homePath() + homeDefault : home);
    QString list = qEnvironmentVariable(dirsVar);
    if (list.isEmpty())
        list = dirsDefault;
    for (const QString &d : list.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        dirs << d;
    return dirs;
}

QStringList dataDirs()
{
    return xdgDirs("XDG_DATA_HOME", QStringLiteral("/.local/share"), "XDG_DATA_DIRS",
                   QStringLiteral("/usr/local/share:/usr/share"));
}

// Reads one group of an INI-style desktop file as key -> raw value (later keys do not override).
QHash<QString, QString> readGroup(const QString &path, const QString &group)
{
    QHash<QString, QString> values;
    // The user's own folders may hold anything under these names: never block on a FIFO.
    const int fd = files::OpenRegularFile(QFile::encodeName(path).constData(), O_RDONLY);
    QFile f;
    // Once opened, f owns the descriptor and closes it on return; on failure the branch below
    // closes it.
    if (fd < 0 || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return values;
    }
    bool inGroup = false;
    const QString header = QLatin1Char('[') + group + QLatin1Char(']');
    // Reads at most 256 KiB; anything after that is ignored.
    for (const QByteArray &raw : f.read(256 * 1024).split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any other header ends the group, and a repeated header of the wanted group resumes
            // it.
            inGroup = line == header;
            continue;
        }
        // Only the first equals sign separates, so "Exec=env A=1 prog" gives the value "env A=1
        // prog". Lines without a key are dropped. A translated key such as "Name[de]" stays a key
        // of its own and does not replace "Name".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inGroup || eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        if (!values.contains(key))
            values.insert(key, line.mid(eq + 1).trimmed());
    }
    return values;
}

// Goes through the configuration folders before the data folders and takes the first handler that
// is installed. With "a.desktop;b.desktop;" and no desktop file for a, the result is b.desktop.
QString browserFromMimeApps()
{
    QStringList files;
    for (const QString &d : xdgDirs("XDG_CONFIG_HOME", QStringLiteral("/.config"), "XDG_CONFIG_DIRS",
                                    QStringLiteral("/etc/xdg")))
        files << d + QStringLiteral("/mimeapps.list");
    for (const QString &d : dataDirs())
        files << d + QStringLiteral("/applications/mimeapps.list");
    for (const QString &file : files) {
        const QString value = readGroup(file, QStringLiteral("Default Applications"))
                                  .value(QStringLiteral("x-scheme-handler/http"));
        for (const QString &id : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (isPlainFileName(id.trimmed()) && !findDesktopFile(id.trimmed()).isEmpty())
                return id.trimmed();
        }
    }
    return {};
}

// Runs a program and returns its standard output, or empty on time-out. Without a display in
// its environment a program cannot open a window, whatever it makes of its arguments.
QByteArray runQuietly(const QString &program, const QStringList &args, int timeoutMs, bool withoutDisplay)
{
    QProcess p;
    if (withoutDisplay) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        p.setProcessEnvironment(env);
    }
    // A program that asks for input gets end of file at once instead of waiting for the time-out.
    p.setStandardInputFile(QProcess::nullDevice());
    // Warnings on standard error must not mix with the id or version being read.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args, QIODevice::ReadOnly);
    // Starting and finishing each get the full timeoutMs, so a call can take about twice that.
    if (!p.waitForStarted(timeoutMs))
        return {};
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // Collects the killed child before p is destroyed, as a QProcess must not be destroyed
        // while its program runs.
        p.waitForFinished(1000);
        return {};
    }
    // The exit code is not looked at, so output of a program that reports failure is returned too.
    return p.readAllStandardOutput().left(kMaxOutput);
}

} // namespace

QStringList splitDesktopExec(const QString &exec)
{
    QStringList args;
    QString current;
    // haveArg tells an empty quoted argument from no argument: "" yields one empty string, while a
    // run of blanks yields nothing.
    bool inQuotes = false, haveArg = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (inQuotes) {
            // A backslash escapes the next character only inside quotes; elsewhere it is an
            // ordinary character.
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                current += exec[++i];
            } else if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            inQuotes = haveArg = true;
        } else if (c.isSpace()) {
            if (haveArg)
                args << current;
            current.clear();
            haveArg = false;
        } else {
            current += c;
            haveArg = true;
        }
    }
    // The last argument has no blank after it to end it; an unclosed quote also ends here.
    if (haveArg)
        args << current;

    // Field codes stand for the files or addresses to open; a literal percent is "%%".
    static const QRegularExpression fieldCode(QStringLiteral("^%[fFuUdDnNickvm]$"));
    QStringList out;
    for (QString a : args) {
        // Checked before "%%" is reduced, so that an argument "%%u" becomes the literal "%u" and
        // is not dropped as a field code.
        if (fieldCode.match(a).hasMatch())
            continue;
        a.replace(QStringLiteral("%%"), QStringLiteral("%"));
        out << a;
    }
    return out;
}

DesktopEntry readDesktopEntry(const QString &path)
{
    const auto group = readGroup(path, QStringLiteral("Desktop Entry"));
    return {group.value(QStringLiteral("Name")), splitDesktopExec(group.value(QStringLiteral("Exec")))};
}

QString findDesktopFile(const QString &desktopId)
{
    if (!isPlainFileName(desktopId) || !desktopId.endsWith(QLatin1String(".desktop")))
        return {};
    // The first hit wins, so a user's own desktop file hides the system's file of the same id.
    for (const QString &d : dataDirs()) {
        const QString path = d + QStringLiteral("/applications/") + desktopId;
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

QString defaultBrowserDesktopId(int timeoutMs)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-settings"));
    if (!tool.isEmpty()) {
        const QString id =
            QString::fromUtf8(runQuietly(tool, {QStringLiteral("get"), QStringLiteral("default-web-browser")},
                                         timeoutMs, false))
                .trimmed();
        // A missing tool, a time-out, empty output or an id without a desktop file all lead to the
        // mimeapps.list search.
        if (isPlainFileName(id) && !findDesktopFile(id).isEmpty())
            return id;
    }
    return browserFromMimeApps();
}

QString extractVersion(const QString &text)
{
    // At least one dot is required: "Browser 115.6.0esr" gives "115.6.0esr", but "Browser 115"
    // gives nothing.
    static const QRegularExpression re(QStringLiteral("\\b(\\d+(?:\\.\\d+)+[0-9A-Za-z.\\-]*)"));
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString programVersion(const QString &program, int timeoutMs)
{
    if (program.isEmpty())
        return {};
    const QString out =
        QString::fromUtf8(runQuietly(program, {QStringLiteral("--version")}, timeoutMs, true));
    // Lines without a version, such as notices printed first, are passed over.
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString v = extractVersion(line);
        if (!v.isEmpty())
            return v;
    }
    return {};
}

BrowserInfo defaultBrowser(int timeoutMs)
{
    BrowserInfo info;
    info.desktopId = defaultBrowserDesktopId(timeoutMs);
    if (!info.desktopId.isEmpty()) {
        const DesktopEntry entry = readDesktopEntry(findDesktopFile(info.desktopId));
        info.name = entry.name;
        QStringList exec = entry.exec;
        // "env VAR=value program ..." starts program.
        if (!exec.isEmpty() && QFileInfo(exec.first()).fileName() == QLatin1String("env")) {
            // {"env", "A=1", "B=2", "prog"} is reduced to {"prog"}.
            exec.removeFirst();
            while (!exec.isEmpty() && exec.first().contains(QLatin1Char('=')))
                exec.removeFirst();
        }
        if (!exec.isEmpty())
            info.program = exec.first();
    } else {
        info.program = QStandardPaths::findExecutable(QStringLiteral("x-www-browser"));
        // x-www-browser is usually a chain of links, so the name is taken from the file at its
        // end.
        if (!info.program.isEmpty())
            info.name = QFileInfo(QFileInfo(info.program).canonicalFilePath()).fileName();
    }
    if (info.program.isEmpty())
        return info;
    // A sandbox launcher would answer with its own version instead of the browser's.
    const QString launcher = QFileInfo(info.program).fileName();
    // Name and program are already filled in; only the version stays empty.
    if (launcher == QLatin1String("flatpak"))
        return info;
    if (info.name.isEmpty())
        info.name = launcher;
    info.version = programVersion(info.program, timeoutMs);
    return info;
}

} // namespace platform
