// The single-instance guard between real processes.
#include "Commands.h"
#include "InstanceGuard.h"
#include "InstanceNames.h"
#include "ProcessHelpers.h"
#include "RuntimeFolder.h"
#include "WindowRaise.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <sys/stat.h>

namespace {

// Runs the instance guard between real processes: the helper program claims a guard name in a role
// and reports the outcome on standard output, which the tests read line by line. "first" means it
// holds the guard and keeps running, "second" means the name was taken and it exits with 3, and
// "raise" means the holder was asked to come forward. A test reads the first helper's line before
// starting the next, as otherwise either could win. Two tests also take guards inside the test
// process, and the last test checks window raising with no guard involved.
const QString kGuard = QStringLiteral("{TestGuard-0001}");

TEST(GuardTest, SecondInstanceEndsAndGuardSurvivesKillOfHolder)
{
    // The helper prints "first" only after CheckInstance has returned, so once that line is read
    // the guard is held and the second start must meet it.
    auto first = StartHelper({QStringLiteral("guard"), kGuard, QStringLiteral("monitor")});
    ASSERT_EQ(NextLine(*first), QStringLiteral("first"));

    auto second = StartHelper({QStringLiteral("guard"), kGuard, QStringLiteral("monitor")});
    EXPECT_EQ(NextLine(*second), QStringLiteral("second"));
    // The exit code counts only once the process has ended, hence the wait; 3 is what the helper
    // returns after printing "second".
    ASSERT_TRUE(Finished(*second));
    EXPECT_EQ(second->exitCode(), 3);

    // A holder killed outright leaves no stale guard behind.
    Stop(*first);
    // CrashExit shows the holder died by the kill and had no chance to give the guard back itself.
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
    // The holder connects RaiseRequested before it prints "first", so a request sent after that
    // line was read is not lost. The line comes from the first process, which shows the request
    // crossed over.
    EXPECT_EQ(NextLine(*first), QStringLiteral("raise"));
    ASSERT_TRUE(Finished(*second));
    Stop(*first);
}

TEST(GuardTest, GuardsOfDifferentNamesAreIndependentAndHeldOncePerProcess)
{
    TInstanceGuard manager(QStringLiteral("{TestGuard-A}"));
    TInstanceGuard monitor(QStringLiteral("{TestGuard-B}"));
    // CheckInstance answers true when another instance holds the name, so false here means both
    // guards were won, side by side in one process.
    EXPECT_FALSE(manager.CheckInstance(TInstanceRole::Manager));
    EXPECT_FALSE(monitor.CheckInstance(TInstanceRole::Monitor));
    EXPECT_TRUE(manager.IsHeld());
    // Checking again in the holder does not turn it into its own second instance.
    EXPECT_FALSE(manager.CheckInstance(TInstanceRole::Manager));
    // The holder is now the test process itself. A helper asking for the monitor's name must still
    // come second, so the guard works between processes and not just between helpers.
    auto other =
        StartHelper({QStringLiteral("guard"), QStringLiteral("{TestGuard-B}"), QStringLiteral("monitor")});
    EXPECT_EQ(NextLine(*other), QStringLiteral("second"));
    ASSERT_TRUE(Finished(*other));
}

TEST(GuardTest, WithoutAGuardTheMonitorEndsAndTheManagerRuns)
{
    TInstanceGuard monitor(QStringLiteral("{TestGuard-C}"), QString());
    // The same setup gives opposite answers by role: true tells the monitor it must not run, false
    // lets the manager go on.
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
    // The mode mkpath gives depends on the umask, so both modes are set outright: 0755 to provoke
    // the refusal, 0700 so that the fallback folder is accepted.
    ASSERT_EQ(chmod(QFile::encodeName(open).constData(), 0755), 0);
    ASSERT_EQ(chmod(QFile::encodeName(cacheFolder).constData(), 0700), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), open);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.path() + QStringLiteral("/cache"));
    // StartHelper forwards standard error and takes no environment. This process keeps its error
    // channel separate, so the refusal can be read back, and the changed variables reach just the
    // helpers.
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
    // The expected line is the refused path, then ": has mode 0755, not 0700; using ", then the
    // cache folder.
    EXPECT_TRUE(said.contains(open + QStringLiteral(": has mode 0755, not 0700; using ") + cacheFolder))
        << said.toStdString();
    // The first helper is still running here, so its lock must lie in the fallback folder under
    // the guard's name plus ".lock".
    EXPECT_TRUE(QFileInfo::exists(cacheFolder + QStringLiteral("/{TestGuard-E}.lock")));
    Stop(*first);
}

// The runtime folder, or the guard's and the receiver's files in it, removed while the first
// instances run (a tmp cleaner, a cron job's rm -rf): the first instances make them again, so a
// later start still finds them (one monitor; a second manager brings the first forward) and
// commands still reach the receiver.
TEST(GuardTest, RemovedRuntimeFolderIsMadeAgainAndKeepsOneInstance)
{
    // The helpers inherit this process's environment, so this is the folder they work in as well.
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/tokendesk");
    const QString receiverClass = QStringLiteral("TestReceiver");
    struct Row
    {
        const char *name;
        // What goes; the folder's path is given.
        std::function<void(const QString &)> remove;
    };
    // An ASSERT inside these lambdas leaves just the lambda; the row goes on and the later checks
    // still run.
    const Row rows[] = {
        {"the folder", [](const QString &f) { ASSERT_TRUE(QDir(f).removeRecursively()); }},
        {"the files in it",
         [](const QString &f) {
             // QDir::Files alone leaves out sockets. System adds them and Hidden adds dot files,
             // so nothing but subfolders stays behind.
             for (const QString &name : QDir(f).entryList(QDir::Files | QDir::System | QDir::Hidden))
                 ASSERT_TRUE(QFile::remove(f + QLatin1Char('/') + name)) << name.toStdString();
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto monitor = StartHelper(
            {QStringLiteral("guard"), QStringLiteral("{TestGuard-F}"), QStringLiteral("monitor")});
        ASSERT_EQ(NextLine(*monitor), QStringLiteral("first"));
        auto manager = StartHelper(
            {QStringLiteral("guard"), QStringLiteral("{TestGuard-G}"), QStringLiteral("manager")});
        ASSERT_EQ(NextLine(*manager), QStringLiteral("first"));
        auto receiver = StartHelper({QStringLiteral("receive"), receiverClass, QStringLiteral("lower")});
        ASSERT_EQ(NextLine(*receiver), QStringLiteral("ready"));

        // All three helpers have reported by now, so their files exist and the removal hits
        // running holders.
        row.remove(folder);
        // Made again with the start's checks: the folder private, the guards and socket there.
        const QStringList expected{QStringLiteral("{TestGuard-F}.lock"), QStringLiteral("{TestGuard-G}.lock"),
                                   QStringLiteral("{TestGuard-G}.raise"),
                                   receiverClass + QStringLiteral(".cmd")};
        // The helpers restore their files in their own time, so the folder is polled for up to
        // five seconds until all four names are there together.
        const bool back = QTest::qWaitFor(
            [&] {
                const QStringList there = QDir(folder).entryList(QDir::Files | QDir::System);
                return std::all_of(expected.begin(), expected.end(),
                                   [&](const QString &name) { return there.contains(name); });
            },
            5000);
        EXPECT_TRUE(back) << QDir(folder).entryList(QDir::Files | QDir::System).join(' ').toStdString();
        EXPECT_TRUE(IsPrivateFolder(folder)) << FolderRefusal(folder).toStdString();

        auto second = StartHelper(
            {QStringLiteral("guard"), QStringLiteral("{TestGuard-F}"), QStringLiteral("monitor")});
        EXPECT_EQ(NextLine(*second), QStringLiteral("second"));
        ASSERT_TRUE(Finished(*second));
        auto secondManager = StartHelper(
            {QStringLiteral("guard"), QStringLiteral("{TestGuard-G}"), QStringLiteral("manager")});
        EXPECT_EQ(NextLine(*secondManager), QStringLiteral("second"));
        // The raise must arrive through the files made after the removal, as the old ones are
        // gone.
        EXPECT_EQ(NextLine(*manager), QStringLiteral("raise"));
        ASSERT_TRUE(Finished(*secondManager));
        // The test process sends this command itself. The receiver was started as "lower", the
        // mode in which the helper registers RegCert, so it answers with "cmd:" and not "other:".
        EXPECT_EQ(SendCommand(kCommandRegCert, receiverClass), TCommandResult::Handled);
        EXPECT_EQ(NextLine(*receiver), QStringLiteral("cmd:RegCert"));
        EXPECT_EQ(monitor->state(), QProcess::Running);
        // The next row uses the same guard names and receiver class, so the holders must be gone
        // before it starts.
        Stop(*monitor);
        Stop(*manager);
        Stop(*receiver);
    }
}

TEST(WindowRaiseTest, RestoresMinimisedWindowAndKeepsModalDialogInFront)
{
    QWidget window;
    window.show();
    window.setWindowState(Qt::WindowMinimized);
    QDialog dialog(&window);
    dialog.setModal(true);
    dialog.show();
    // Showing the dialog takes effect through the event loop; raising the window before the dialog
    // counts as modal would not test the case.
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 2000));
    RestoreAndRaise(&window);
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
    // Activation is up to the window system and may come late, so it is waited for; the dialog,
    // not the restored window, must end up active.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &dialog; }, 2000));
}

} // namespace
