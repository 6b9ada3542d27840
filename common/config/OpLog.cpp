/*
 * Writes the operation log and reports start problems. WriteOpLog works out folder, date and line
 * afresh on each call, so a log folder created or removed while the program runs takes effect with
 * the next line. ReportProblem writes to standard error first and then passes the same text to
 * WriteOpLog.
 */
#include "OpLog.h"

#include "Files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <cstdio>

namespace {

// The locale's long time format without its time-zone field ('t'), which the original's
// long time format never carried.
QString longTimeFormat()
{
    const QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        // Quoted parts of a time format are literal text, so a t inside them is kept. "HH:mm:ss t"
        // becomes "HH:mm:ss" once trimmed.
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        out += c;
    }
    out = out.trimmed();
    return out.isEmpty() ? QStringLiteral("HH:mm:ss") : out;
}

} // namespace

QString OpLogFolder()
{
    const QString dir = qEnvironmentVariable("KEYLOG_DIR");
    if (!dir.isEmpty())
        return dir;
    return QDir::homePath() + QStringLiteral("/KeyLog");
}

QString OpLogFilePath(const QDate &date)
{
    return OpLogFolder() + QStringLiteral("/QX_MonLog") + date.toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral(".txt");
}

void WriteOpLog(const QString &text)
{
    try {
        if (!QFileInfo(OpLogFolder()).isDir())
            return;
        // The clock is read once for both the line's time and the file's date, so a line written
        // around midnight cannot land in the wrong day's file.
        const QDateTime now = QDateTime::currentDateTime();
        QString line = QLocale::system().toString(now.time(), longTimeFormat()) + QStringLiteral("> ") + text;
        // Must come before the CR LF is added, or the line's own ending would become blanks as
        // well.
        line.replace(u'\r', u' ').replace(u'\n', u' ');
        line += QStringLiteral("\r\n");
        AppendLineNoFollow(OpLogFilePath(now.date()), line.toUtf8());
    } catch (...) {
        // The log never reports failures.
    }
}

void ReportProblem(const QString &text)
{
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    std::fprintf(stderr, "%s%s%s\n", qUtf8Printable(program), program.isEmpty() ? "" : ": ",
                 qUtf8Printable(text));
    std::fflush(stderr);
    WriteOpLog(text);
}
