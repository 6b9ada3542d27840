// The single-instance guard between real processes.
#include "InstanceGuard.h"
#include "ProcessHelpers.h"
#include "WindowRaise.h"

#include <QDialog>
#include <QWidget>

#include <gtest/gtest.h>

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
