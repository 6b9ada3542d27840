// Whole-program runs of the built TokenTray and TokenDesk in a private desktop
// (scripts/desktop-session.sh: Xvfb, a private session bus, dunst and the trayer X11 tray) on the
// simulated key: what the user sees (notifications in dunst's history, the icon in the tray) and
// what other programs see (the certificates in the user's NSS database, the manager's end).
#include "MonitorProgramFixture.h"

#include <QElapsedTimer>
#include <QStandardPaths>

#include <cstdio>

namespace {

// Plug, pull, plug, then SIGTERM: notifications, tray icon, certificates and the manager's end.
TEST_F(MonitorProgram, PlugAndPullAKeyThenEndTheSession)
{
    ASSERT_EQ(Simtoken({QStringLiteral("remove"), kDemoKey}).exitCode, 0);
    ASSERT_EQ(Simtoken({QStringLiteral("remove"), kFingerKey}).exitCode, 0);

    // The monitor first, then the manager (whose own start of the monitor then ends at once).
    QProcess monitor;
    StartMonitor(monitor);
    QProcess manager;
    StartManager(manager);
    EXPECT_TRUE(TrayIconWindow().isEmpty()) << "icon shown without a key";
    EXPECT_TRUE(RegisteredDemoCertificates().isEmpty());

    QStringList expected = DemoKeyCertificates();
    expected.sort();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Plugged in: the arrival notification, the icon in the tray, the key's certificates.
        const qsizetype arrivals = Notifications(kCaption).count(kArrival);
        ASSERT_EQ(Simtoken({QStringLiteral("insert"), kDemoKey}).exitCode, 0);
        EXPECT_TRUE(WaitForNotification(kArrival, arrivals))
            << Notifications(kCaption).join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !TrayIconWindow().isEmpty(); }, kWaitMs))
            << "no icon in the tray";
        EXPECT_TRUE(QTest::qWaitFor([&] { return RegisteredDemoCertificates() == expected; }, kWaitMs))
            << StoreNicknames().join(QLatin1Char('|')).toStdString();
        if (round == 1)
            break;

        // Pulled out: the removal notification, the certificates gone, the icon hidden.
        const qsizetype removals = Notifications(kCaption).count(kRemoval);
        ASSERT_EQ(Simtoken({QStringLiteral("remove"), kDemoKey}).exitCode, 0);
        EXPECT_TRUE(WaitForNotification(kRemoval, removals));
        EXPECT_TRUE(QTest::qWaitFor([&] { return RegisteredDemoCertificates().isEmpty(); }, kWaitMs))
            << StoreNicknames().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return TrayIconWindow().isEmpty(); }, kWaitMs))
            << "icon still shown";
    }
    EXPECT_EQ(OurProcesses(QStringLiteral("TokenTray")), QList<int>{static_cast<int>(monitor.processId())})
        << "the manager's start of the monitor did not end";

    // The session ends: SIGTERM to the monitor, with the key still plugged in.
    ASSERT_EQ(::kill(static_cast<pid_t>(monitor.processId()), SIGTERM), 0);
    ASSERT_TRUE(monitor.waitForFinished(kWaitMs));
    EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit) << "ended by the signal, not by its handler";
    EXPECT_EQ(monitor.exitCode(), 0);
    EXPECT_TRUE(RegisteredDemoCertificates().isEmpty())
        << StoreNicknames().join(QLatin1Char('|')).toStdString();
    // The monitor's "CLOSE" ends the manager.
    EXPECT_TRUE(manager.waitForFinished(kWaitMs)) << "the manager is still running";
    EXPECT_EQ(manager.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(manager.exitCode(), 0);
}

// Many fast swaps of the two keys (pulled, the other one plugged half a second later, and
// back): afterwards the user's NSS database holds exactly the plugged key's certificates.
TEST_F(MonitorProgram, FastSwapsLeaveExactlyThePluggedKeysCertificates)
{
    ASSERT_EQ(Simtoken({QStringLiteral("remove"), kFingerKey}).exitCode, 0);
    QProcess monitor;
    StartMonitor(monitor);
    auto userCertificates = [this] {
        QStringList names =
            StoreNicknames().filter(QRegularExpression(QStringLiteral("^(Demo|Finger) User")));
        names.sort();
        return names;
    };
    QStringList demo = DemoKeyCertificates();
    demo.sort();
    ASSERT_TRUE(QTest::qWaitFor([&] { return userCertificates() == demo; }, kWaitMs))
        << userCertificates().join(QLatin1Char('|')).toStdString();

    const auto swap = [this](const QString &out, const QString &in) {
        ASSERT_EQ(Simtoken({QStringLiteral("remove"), out}).exitCode, 0);
        QTest::qWait(500); // the pace of the user's hand
        ASSERT_EQ(Simtoken({QStringLiteral("insert"), in}).exitCode, 0);
        QTest::qWait(500);
    };
    for (int round = 0; round < 6; ++round) {
        swap(kDemoKey, kFingerKey);
        swap(kFingerKey, kDemoKey);
    }
    swap(kDemoKey, kFingerKey);
    ASSERT_EQ(monitor.state(), QProcess::Running);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return userCertificates() == QStringList{QStringLiteral("Finger User")}; }, kWaitMs))
        << userCertificates().join(QLatin1Char('|')).toStdString();
}

// TokenDesk starts the monitor beside it; the tray icon's default entry (a double click) starts
// the manager again once it was closed.
TEST_F(MonitorProgram, TheManagerStartsTheMonitorAndADoubleClickOnTheIconStartsTheManager)
{
    QProcess manager;
    StartManager(manager);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return OurProcesses(QStringLiteral("TokenTray")).size() == 1; }, kWaitMs))
        << "TokenDesk did not start TokenTray";
    // Both demo keys are plugged in: the icon shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !TrayIconWindow().isEmpty(); }, kWaitMs))
        << "no icon in the tray";

    const Outcome close =
        RunTool(kBin + QStringLiteral("/tokenctl"),
                {QStringLiteral("send"), QStringLiteral("TTK8800_Mgr"), QStringLiteral("CLOSE")}, env_);
    EXPECT_EQ(close.exitCode, 0) << close.output.toStdString();
    ASSERT_TRUE(manager.waitForFinished(kWaitMs));
    ASSERT_TRUE(OurProcesses(QStringLiteral("TokenDesk")).isEmpty());

    // Double clicks until the manager runs: under load a click pair may be taken for two clicks.
    const QString icon = TrayIconWindow();
    const Outcome geometry =
        RunTool(QStringLiteral("xdotool"),
                {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), icon}, env_);
    static const QRegularExpression xy(QStringLiteral("X=(\\d+)\\nY=(\\d+)"));
    const auto m = xy.match(geometry.output);
    ASSERT_TRUE(m.hasMatch()) << geometry.output.toStdString();
    const QStringList doubleClick = {QStringLiteral("mousemove"),
                                     QString::number(m.captured(1).toInt() + 6),
                                     QString::number(m.captured(2).toInt() + 6),
                                     QStringLiteral("click"),
                                     QStringLiteral("--repeat"),
                                     QStringLiteral("2"),
                                     QStringLiteral("--delay"),
                                     QStringLiteral("80"),
                                     QStringLiteral("1")};
    bool started = false;
    for (int attempt = 0; attempt < 4 && !started; ++attempt) {
        const Outcome click = RunTool(QStringLiteral("xdotool"), doubleClick, env_);
        ASSERT_EQ(click.exitCode, 0) << click.output.toStdString();
        started =
            QTest::qWaitFor([&] { return OurProcesses(QStringLiteral("TokenDesk")).size() == 1; }, 8000);
    }
    EXPECT_TRUE(started) << "the double click did not start TokenDesk";
    // It writes to the standard error it inherited through the monitor from the first manager:
    // wait until its key search is done, so that it hears the monitor's "CLOSE".
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QFile f(root_ + QStringLiteral("/manager.err"));
            return f.open(QIODevice::ReadOnly) && f.readAll().count("tokendesk-trace keys") >= 2;
        },
        kWaitMs));

    // Ending the monitor closes the manager it started.
    const QList<int> monitors = OurProcesses(QStringLiteral("TokenTray"));
    ASSERT_EQ(monitors.size(), 1);
    ASSERT_EQ(::kill(monitors.first(), SIGTERM), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return OurProcesses(QString()).isEmpty(); }, kWaitMs))
        << "still running after SIGTERM to the monitor: " << Describe(OurProcesses(QString())).toStdString();
}

// A StatusNotifierItem tray (xfce4-panel's status tray, as on XFCE; KDE and waybar are such
// hosts too): the icon is an item the panel's watcher lists while a key is plugged, the host's
// primary click (Activate) opens the manager, and the icon goes soon after the pull.
class MonitorOnStatusNotifierTray : public MonitorProgram
{
protected:
    static void SetUpTestSuite()
    {
        if (!QStandardPaths::findExecutable(QStringLiteral("xfce4-panel")).isEmpty())
            StartDesktop(true, true);
    }

    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xfce4-panel")).isEmpty())
            GTEST_SKIP() << "xfce4-panel is not installed (scripts/install-deps.sh)";
        MonitorProgram::SetUp();
    }

    // The items the panel's watcher lists, as "bus-name/object-path" (or a bare bus name).
    QStringList Items() const
    {
        const Outcome got = RunTool(QStringLiteral("dbus-send"),
                                    {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                     QStringLiteral("--dest=org.kde.StatusNotifierWatcher"),
                                     QStringLiteral("/StatusNotifierWatcher"),
                                     QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                     QStringLiteral("string:org.kde.StatusNotifierWatcher"),
                                     QStringLiteral("string:RegisteredStatusNotifierItems")},
                                    env_);
        QStringList items;
        static const QRegularExpression item(QStringLiteral("string \"([^\"]+)\""));
        for (auto it = item.globalMatch(got.output); it.hasNext();)
            items << it.next().captured(1);
        return items;
    }
};

TEST_F(MonitorOnStatusNotifierTray, IconShowsWhilePluggedActivateOpensTheManagerAndThePullTakesItAway)
{
    ASSERT_EQ(Simtoken({QStringLiteral("remove"), kDemoKey}).exitCode, 0);
    ASSERT_EQ(Simtoken({QStringLiteral("remove"), kFingerKey}).exitCode, 0);
    QProcess monitor;
    StartMonitor(monitor);
    EXPECT_TRUE(Items().isEmpty()) << "icon shown without a key: "
                                   << Items().join(QLatin1Char(' ')).toStdString();

    ASSERT_EQ(Simtoken({QStringLiteral("insert"), kDemoKey}).exitCode, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Items().size() == 1; }, kWaitMs))
        << Items().join(QLatin1Char(' ')).toStdString();

    // The host's primary click: Activate on the item, at a point of the screen.
    const QString item = Items().constFirst();
    const qsizetype slash = item.indexOf(QLatin1Char('/'));
    const QString service = slash < 0 ? item : item.left(slash);
    const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
    const Outcome activate = RunTool(QStringLiteral("dbus-send"),
                                     {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                      QStringLiteral("--dest=") + service, path,
                                      QStringLiteral("org.kde.StatusNotifierItem.Activate"),
                                      QStringLiteral("int32:100"), QStringLiteral("int32:10")},
                                     env_);
    ASSERT_EQ(activate.exitCode, 0) << activate.output.toStdString();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return OurProcesses(QStringLiteral("TokenDesk")).size() == 1; }, kWaitMs))
        << "Activate did not start TokenDesk";
    // Closed again once it listens (its single instance takes commands after its start).
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            RunTool(kBin + QStringLiteral("/tokenctl"),
                    {QStringLiteral("send"), QStringLiteral("TTK8800_Mgr"), QStringLiteral("CLOSE")}, env_);
            return QTest::qWaitFor([&] { return OurProcesses(QStringLiteral("TokenDesk")).isEmpty(); }, 3000);
        },
        kWaitMs))
        << "TokenDesk did not close";

    // Pulled: the icon goes. The time from the pull to the item gone is printed (the removal
    // notice comes after a settling time of 1.5 s).
    QElapsedTimer sincePull;
    sincePull.start();
    ASSERT_EQ(Simtoken({QStringLiteral("remove"), kDemoKey}).exitCode, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Items().isEmpty(); }, kWaitMs))
        << Items().join(QLatin1Char(' ')).toStdString();
    const qint64 goneMs = sincePull.elapsed();
    std::printf("status notifier tray: pull to icon gone %lld ms\n", static_cast<long long>(goneMs));
    RecordProperty("pull_to_icon_gone_ms", static_cast<int>(goneMs));

    ASSERT_EQ(monitor.state(), QProcess::Running);
    ASSERT_EQ(::kill(static_cast<pid_t>(monitor.processId()), SIGTERM), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return OurProcesses(QString()).isEmpty(); }, kWaitMs))
        << "still running after SIGTERM to the monitor: " << Describe(OurProcesses(QString())).toStdString();
}

// A desktop without any tray (plain GNOME): the monitor notifies, registers and removes the
// key's certificates all the same, and ends cleanly at the session's end.
class MonitorWithoutTray : public MonitorProgram
{
protected:
    static void SetUpTestSuite() { StartDesktop(false); }
};

TEST_F(MonitorWithoutTray, NotifiesAndRegistersWithoutATray)
{
    ASSERT_EQ(Simtoken({QStringLiteral("remove"), kDemoKey}).exitCode, 0);
    ASSERT_EQ(Simtoken({QStringLiteral("remove"), kFingerKey}).exitCode, 0);
    QProcess monitor;
    StartMonitor(monitor);

    QStringList expected = DemoKeyCertificates();
    expected.sort();
    ASSERT_EQ(Simtoken({QStringLiteral("insert"), kDemoKey}).exitCode, 0);
    EXPECT_TRUE(WaitForNotification(kArrival, 0))
        << Notifications(kCaption).join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return RegisteredDemoCertificates() == expected; }, kWaitMs))
        << StoreNicknames().join(QLatin1Char('|')).toStdString();

    ASSERT_EQ(Simtoken({QStringLiteral("remove"), kDemoKey}).exitCode, 0);
    EXPECT_TRUE(WaitForNotification(kRemoval, 0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return RegisteredDemoCertificates().isEmpty(); }, kWaitMs));

    ASSERT_EQ(Simtoken({QStringLiteral("insert"), kDemoKey}).exitCode, 0);
    EXPECT_TRUE(WaitForNotification(kArrival, 1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return RegisteredDemoCertificates() == expected; }, kWaitMs));
    ASSERT_EQ(monitor.state(), QProcess::Running);
    ASSERT_EQ(::kill(static_cast<pid_t>(monitor.processId()), SIGTERM), 0);
    ASSERT_TRUE(monitor.waitForFinished(kWaitMs));
    EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(monitor.exitCode(), 0);
    EXPECT_TRUE(RegisteredDemoCertificates().isEmpty())
        << StoreNicknames().join(QLatin1Char('|')).toStdString();
}

} // namespace
