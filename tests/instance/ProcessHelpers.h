// Starting the helper program and reading its lines, for the guard and command tests.
#pragma once

#include <QProcess>
#include <QTest>

#include <functional>
#include <memory>

// childSetup runs in the child before the helper starts (limits, user).
inline std::unique_ptr<QProcess> StartHelper(const QStringList &args,
                                             const std::function<void()> &childSetup = {})
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (childSetup)
        p->setChildProcessModifier(childSetup);
    p->start(QStringLiteral(INSTANCE_HELPER), args);
    return p;
}

// Waits for the next line the process prints; empty when it ended or timed out first.
inline QString NextLine(QProcess &p, int timeoutMs = 5000)
{
    static_cast<void>(
        QTest::qWaitFor([&] { return p.canReadLine() || p.state() == QProcess::NotRunning; }, timeoutMs));
    if (!p.canReadLine())
        return {};
    return QString::fromUtf8(p.readLine()).trimmed();
}

inline void Stop(QProcess &p)
{
    p.kill();
    p.waitForFinished(5000);
}

// Waits until the process has ended (it may have ended already).
inline bool Finished(QProcess &p, int timeoutMs = 5000)
{
    return QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, timeoutMs);
}
