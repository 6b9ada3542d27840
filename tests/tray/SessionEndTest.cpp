// The end of the session: real signals sent to a real process end it cleanly through the
// watcher's Qt signal, and inside this process a signal arrives on the Qt thread.
#include "SessionEnd.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

namespace {

constexpr int kWaitMs = 20000;

TEST(SessionEnd, EachEndSignalEndsARealProgramThroughItsCleanUp)
{
    const QString root = qEnvironmentVariable("TOKEN_TEST_ROOT", QDir::tempPath());
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        const QString marker = root + QStringLiteral("/ended-%1").arg(sig);
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        helper.setProcessEnvironment(env);
        helper.start(QStringLiteral(SESSION_END_HELPER), {marker});
        QByteArray out;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                helper.waitForReadyRead(50);
                out += helper.readAllStandardOutput();
                return out.contains("ready\n") || helper.state() == QProcess::NotRunning;
            },
            kWaitMs));
        ASSERT_TRUE(out.contains("ready\n")) << helper.readAllStandardError().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(helper.processId()), sig), 0);
        ASSERT_TRUE(helper.waitForFinished(kWaitMs));
        out += helper.readAllStandardOutput();
        EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit) << "killed by the signal itself";
        EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
        EXPECT_TRUE(out.contains("ending\n"));
        QFile f(marker);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("cleaned\n"));
    }
}

TEST(SessionEnd, ASignalArrivesOnTheQtThreadAndHandlersAreRestoredAfterwards)
{
    struct sigaction before = {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &before), 0);
    {
        auto watcher = CreateSessionEndWatcher();
        ASSERT_NE(watcher, nullptr);
        // The handlers are process-wide: a second watcher is refused.
        EXPECT_EQ(CreateSessionEndWatcher(), nullptr);

        int ending = 0;
        QObject::connect(watcher.get(), &TSessionEndWatcher::SessionEnding, [&] {
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
            ++ending;
        });
        ASSERT_EQ(::raise(SIGHUP), 0);
        // Delivered through the event loop, not inside the handler.
        EXPECT_EQ(ending, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ending == 1; }, kWaitMs));
        ASSERT_EQ(::raise(SIGTERM), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ending == 2; }, kWaitMs));
    }
    struct sigaction after = {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    // A new watcher may be made once the old one is gone.
    EXPECT_NE(CreateSessionEndWatcher(), nullptr);
}

} // namespace
