// The operation log: one line per token library call, written only while the log folder exists.
#pragma once

#include <QDate>
#include <QString>

// The log folder: $KEYLOG_DIR when set and not empty, else $HOME/KeyLog.
QString OpLogFolder();

// The log file of the given local date: <folder>/QX_MonLog<yyyyMMdd>.txt (one file per day,
// shared by both programs).
QString OpLogFilePath(const QDate &date);

// Appends "<local time in the user's long time format>> <text>" and CR LF to today's log file.
// Does nothing when the folder does not exist (it is never created: creating it by hand turns
// logging on). The file is opened, appended and closed for every line, so both programs can
// write between calls; a symbolic link planted in the file's place is not followed. Line breaks
// inside text are written as spaces, so one call is always one line. Every failure is
// swallowed: logging never disturbs the operation.
void WriteOpLog(const QString &text);

// Says what failed and why where an administrator looks: on standard error, as
// "<program>: <text>", and as one line of the operation log (when it is on). For causes behind
// a message box that names no cause (a missing configuration file, an unusable module).
void ReportProblem(const QString &text);
