// Keys of the simulated token, made with the simtoken command in the test's private folder.
#pragma once

#include "SimtokenCommand.h"

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <initializer_list>

namespace simkey {

inline const char *ModulePath()
{
    return TOKEN_BIN_DIR "/libsimtoken-pkcs11.so";
}

inline QString Home()
{
    static const QString home =
        qEnvironmentVariable("TOKEN_TEST_ROOT", QDir::tempPath()) + QStringLiteral("/simtoken");
    return home;
}

// A command line from UTF-8 words.
inline QStringList Args(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *a : list)
        out << QString::fromUtf8(a);
    return out;
}

// Runs the simtoken command on the test's store; returns its exit code.
inline int Sim(const QStringList &args, QString *output = nullptr)
{
    const SimtokenRun run = RunSimtoken(Home(), args);
    if (output)
        *output = run.output;
    return run.exitCode;
}

// A fresh store; the module reads it through SIMTOKEN_HOME.
inline void ResetStore()
{
    QDir(Home()).removeRecursively();
    QDir().mkpath(Home());
    setenv("SIMTOKEN_HOME", Home().toLocal8Bit().constData(), 1);
}

} // namespace simkey
