// The single-instance guard between real processes.
#include "InstanceGuard.h"
#include "ProcessHelpers.h"
#include "WindowRaise.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString kGuard = QStringLiteral("{TestGuard-0001}");

TEST(GuardTest, SecondInstanceEndsAndGuardSurvivesKillOfHolder)
{
    auto first = StartHelper({QStringLiteral("guard"), kGuard, QStringLiteral("monitor")});
    ASSERT_EQ(NextLine(*first), QStringLiteral("first"));

    auto second = StartHelper({QStringLiteral("guard"), kGuard, QStringLiteral("monitor")});
    EXPECT_EQ(NextLine(*second), QStringLiteral("second"));
    ASSERT_TRUE(Finished(*second));
    EXPECT_EQ(second->exitCode(), 3);

    // A holder killed outright leaves no stale guard behind.
    Stop(*first);
    EXPECT_EQ(first->exitStatus(), QProcess::CrashExit);
    auto third = StartHelper({QStringLiteral("guard"), kGuard, QStringLiteral("monitor")});
    EXPECT_EQ(NextLine(*third), QStringLiteral("first"));
    Stop(*third);
}

TEST(GuardTest, SecondManagerAsksTheFirstToComeForward)
{
    auto first = StartHelper({QStringLiteral("guard"), kGuard, QStringLiteral("manager")});
    ASSERT_EQ(NextLine(*first), QStringLiteral("first"));
    auto second = StartHelper({QStringLiteral("guard"), kGuard, QStringLiteral("manager")});
    EXPECT_EQ(NextLine(*second), QStringLiteral("second"));
    EXPECT_EQ(NextLine(*first), QStringLiteral("raise"));
    ASSERT_TRUE(Finished(*second));
    Stop(*first);
}

TEST(GuardTest, GuardsOfDifferentNamesAreIndependentAndHeldOncePerProcess)
{
    TInstanceGuard manager(QStringLiteral("{TestGuard-A}"));
    TInstanceGuard monitor(QStringLiteral("{TestGuard-B}"));
    EXPECT_FALSE(manager.CheckInstance(TInstanceRole::Manager));
    EXPECT_FALSE(monitor.CheckInstance(TInstanceRole::Monitor));
    EXPECT_TRUE(manager.IsHeld());
    // Checking again in the holder does not turn it into its own second instance.
    EXPECT_FALSE(manager.CheckInstance(TInstanceRole::Manager));
    auto other =
        StartHelper({QStringLiteral("guard"), QStringLiteral("{TestGuard-B}"), QStringLiteral("monitor")});
    EXPECT_EQ(NextLine(*other), QStringLiteral("second"));
    ASSERT_TRUE(Finished(*other));
}

TEST(GuardTest, WithoutAGuardTheMonitorEndsAndTheManagerRuns)
{
    TInstanceGuard monitor(QStringLiteral("{TestGuard-C}"), QString());
    EXPECT_TRUE(monitor.CheckInstance(TInstanceRole::Monitor));
    TInstanceGuard manager(QStringLiteral("{TestGuard-D}"), QString());
    EXPECT_FALSE(manager.CheckInstance(TInstanceRole::Manager));
}

// A runtime folder that is not private is refused with a line on standard error naming it, the
// reason and the folder used instead; monitors started so still guard each other.
TEST(GuardTest, RefusedRuntimeFolderIsNamedAndTheGuardStillHolds)
{
    QTemporaryDir dir;
    const QString open = dir.path() + QStringLiteral("/runtime");
    const QString cacheFolder = dir.path() + QStringLiteral("/cache/tokendesk-runtime");
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_TRUE(QDir().mkpath(cacheFolder));
    ASSERT_EQ(chmod(QFile::encodeName(open).constData(), 0755), 0);
    ASSERT_EQ(chmod(QFile::encodeName(cacheFolder).constData(), 0700), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), open);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.path() + QStringLiteral("/cache"));
    auto start = [&env] {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(INSTANCE_HELPER),
                 {QStringLiteral("guard"), QStringLiteral("{TestGuard-E}"), QStringLiteral("monitor")});
        return p;
    };
    auto first = start();
    ASSERT_EQ(NextLine(*first), QStringLiteral("first"));
    auto second = start();
    EXPECT_EQ(NextLine(*second), QStringLiteral("second"));
    ASSERT_TRUE(Finished(*second));
    const QString said = QString::fromLocal8Bit(second->readAllStandardError());
    EXPECT_TRUE(said.contains(open + QStringLiteral(": has mode 0755, not 0700; using ") + cacheFolder))
        << said.toStdString();
    EXPECT_TRUE(QFileInfo::exists(cacheFolder + QStringLiteral("/{TestGuard-E}.lock")));
    Stop(*first);
}

TEST(WindowRaiseTest, RestoresMinimisedWindowAndKeepsModalDialogInFront)
{
    QWidget window;
    window.show();
    window.setWindowState(Qt::WindowMinimized);
    QDialog dialog(&window);
    dialog.setModal(true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 2000));
    RestoreAndRaise(&window);
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &dialog; }, 2000));
}

} // namespace
