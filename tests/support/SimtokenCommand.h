// The one way tests run the simulated key's `simtoken` command of the build (TOKEN_BIN_DIR) on
// a store folder: create, insert, remove, add-cert, demo, ...
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

struct SimtokenRun
{
    int exitCode = -1; // -1 when the command did not start, did not end in time or crashed
    QString output;    // standard output and error, merged
    bool ok() const { return exitCode == 0; }
};

inline SimtokenRun RunSimtoken(const QString &home, const QStringList &args, int timeoutMs = 60000)
{
    SimtokenRun run;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(TOKEN_BIN_DIR "/simtoken"), QStringList{QStringLiteral("--home"), home} + args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        run.output = QString::fromLocal8Bit(p.readAll());
        return run;
    }
    run.output = QString::fromLocal8Bit(p.readAll());
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}
