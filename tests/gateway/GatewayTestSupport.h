// Reading back the operation log in gateway tests.
#pragma once

#include "common/config/OpLog.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <cstdlib>

namespace gatewaytest {

// Points the operation log at a fresh folder (created, so logging is on) and returns it.
inline QString EnableLog(const QString &name)
{
    const QString dir =
        qEnvironmentVariable("TOKEN_TEST_ROOT", QDir::tempPath()) + QStringLiteral("/") + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    setenv("KEYLOG_DIR", dir.toLocal8Bit().constData(), 1);
    return dir;
}

inline QByteArray RawLog()
{
    QFile file(OpLogFilePath(QDate::currentDate()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The texts of the log lines, without their time stamps.
inline QStringList LogTexts()
{
    QStringList texts;
    for (const QString &line :
         QString::fromUtf8(RawLog()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        const qsizetype at = line.indexOf(QStringLiteral("> "));
        texts << (at >= 0 ? line.mid(at + 2) : line);
    }
    return texts;
}

inline void ClearLog()
{
    QFile::remove(OpLogFilePath(QDate::currentDate()));
}

} // namespace gatewaytest
