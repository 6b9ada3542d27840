// Pieces shared by the tests of the card process and the card stack: programs run as processes
// and a store folder made for the test program.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <thread>

namespace simtoken::cardtest {

struct ToolRun
{
    int code = -1;
    QString out, err;
};

inline ToolRun run(const QString &program, const QStringList &args, int timeoutMs = 120000)
{
    QProcess p;
    p.start(program, args);
    ToolRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = "timed out";
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

inline ToolRun runSimtoken(const QString &home, const QStringList &args)
{
    return run(QString(TOKEN_BIN_DIR) + "/simtoken", QStringList{"--home", home} + args);
}

// Polls `condition` until it holds or `timeoutMs` passed; true when it held.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = 20000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace simtoken::cardtest
