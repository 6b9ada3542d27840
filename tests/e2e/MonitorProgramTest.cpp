// Whole-program runs of the built TokenTray and TokenDesk in a private desktop
// (scripts/desktop-session.sh: Xvfb, a private session bus, dunst and the trayer X11 tray) on the
// simulated key: what the user sees (notifications in dunst's history, the icon in the tray) and
// what other programs see (the certificates in the user's NSS database, the manager's end).
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include "ProgramTestSupport.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

using e2e::Outcome;

const QString kBin = QStringLiteral(TOKEN_BIN_DIR);
const QString kDemoKey = QStringLiteral("SIM0000000000001");
const QString kFingerKey = QStringLiteral("SIM0000000000002");
// The built-in (Chinese) texts: the arrival and removal balloons and the caption.
const QString kArrival = QStringLiteral("USBKey已插入");
const QString kRemoval = QStringLiteral("USBKey已移除");
// The notifications carry the caption as their application name, without its trailing blanks.
const QString kCaption = QStringLiteral("PKI管理工具");
// Generous: two cores are shared by many builds and tests.
constexpr int kWaitMs = 30000;

Outcome RunTool(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    return e2e::RunTool(program, args, env, kWaitMs);
}

class MonitorProgram : public ::testing::Test
{
protected:
    // One private desktop serves each test suite; it ends when its standard input closes.
    static void SetUpTestSuite() { StartDesktop(true); }

    // withTray: trayer's X11 tray, or with statusNotifierTray xfce4-panel's StatusNotifierItem
    // tray.
    static void StartDesktop(bool withTray, bool statusNotifierTray = false)
    {
        withTray_ = withTray && !statusNotifierTray;
        desktop_.Start(withTray, statusNotifierTray);
    }

    static void TearDownTestSuite() { desktop_.Stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(desktop_.Started()) << "the private desktop did not start";
        ASSERT_EQ(desktop_.Environment().value(QStringLiteral("TOKEN_TRAY_WINDOW")).isEmpty(), !withTray_)
            << "the private desktop's tray did not start";
        // Short: socket paths below it must stay within the 108 bytes of a socket address.
        static int testNumber = 0;
        root_ = qEnvironmentVariable("TOKEN_TEST_ROOT", QDir::tempPath()) +
                QStringLiteral("/e2e%1").arg(++testNumber);
        // A home of its own per test: settings, NSS database, runtime folder, key store.
        ASSERT_NO_FATAL_FAILURE(e2e::MakePrivateHome(root_, desktop_.Environment(), env_));
        env_.insert(QStringLiteral("TOKENDESK_TRACE_STARTUP"), QStringLiteral("1"));
        env_.remove(QStringLiteral("KEYLOG_DIR"));
        ASSERT_EQ(Simtoken({QStringLiteral("demo")}).exitCode, 0);
    }

    void TearDown() override
    {
        // End whatever this test's programs left running (found by their private home).
        for (const int pid : OurProcesses(QString()))
            ::kill(pid, SIGKILL);
    }

    Outcome Simtoken(const QStringList &args)
    {
        return RunTool(kBin + QStringLiteral("/simtoken"), args, env_);
    }

    // Processes of the built program name (any, when empty) running with this test's home.
    QList<int> OurProcesses(const QString &name) const
    {
        QList<int> ids;
        const QByteArray marker = "HOME=" + QFile::encodeName(root_) + "/home";
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool isPid = false;
            const int pid = entry.toInt(&isPid);
            if (!isPid || pid == static_cast<int>(::getpid()))
                continue;
            // A process that ended but was not reaped yet (state Z) counts as ended.
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray statLine = stat.readAll();
            const qsizetype afterName = statLine.lastIndexOf(')');
            if (afterName < 0 || statLine.mid(afterName + 2, 1) == "Z")
                continue;
            const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
            if (!exe.startsWith(kBin + QLatin1Char('/')) ||
                (!name.isEmpty() && QFileInfo(exe).fileName() != name))
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(marker))
                ids << pid;
        }
        return ids;
    }

    // "pid program" of each process, for messages.
    static QString Describe(const QList<int> &pids)
    {
        QStringList parts;
        for (const int pid : pids)
            parts << QStringLiteral("%1 %2").arg(pid).arg(
                QFileInfo(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget()).fileName());
        return parts.join(QStringLiteral(", "));
    }

    // The summaries dunst showed under app name appName, oldest first. Shown notifications are
    // closed first: dunst lists a notification in its history once it is closed.
    QStringList Notifications(const QString &appName) const
    {
        RunTool(QStringLiteral("dunstctl"), {QStringLiteral("close-all")}, env_);
        const Outcome history = RunTool(QStringLiteral("dunstctl"), {QStringLiteral("history")}, env_);
        const QJsonArray entries = QJsonDocument::fromJson(history.output.toUtf8())
                                       .object()
                                       .value(QStringLiteral("data"))
                                       .toArray()
                                       .at(0)
                                       .toArray();
        auto field = [](const QJsonValue &entry, const char *key) {
            return entry.toObject()
                .value(QLatin1String(key))
                .toObject()
                .value(QStringLiteral("data"))
                .toString();
        };
        QStringList summaries;
        for (const QJsonValue &entry : entries) {
            if (field(entry, "appname") == appName)
                summaries.prepend(field(entry, "summary"));
        }
        return summaries;
    }

    // Waits until dunst shows text once more than `before` times.
    bool WaitForNotification(const QString &text, qsizetype before) const
    {
        return QTest::qWaitFor([&] { return Notifications(kCaption).count(text) > before; }, kWaitMs);
    }

    // The X window of TokenTray's icon embedded in the tray; empty when there is none.
    QString TrayIconWindow() const
    {
        const Outcome tree = RunTool(QStringLiteral("xwininfo"),
                                     {QStringLiteral("-tree"), QStringLiteral("-id"),
                                      desktop_.Environment().value(QStringLiteral("TOKEN_TRAY_WINDOW"))},
                                     env_);
        static const QRegularExpression icon(
            QStringLiteral("^\\s*(0x[0-9a-f]+) .*\\(\"TokenTray\" \"TokenTray\"\\)"),
            QRegularExpression::MultilineOption);
        const auto m = icon.match(tree.output);
        return m.hasMatch() ? m.captured(1) : QString();
    }

    // Nicknames in the user's NSS database (empty when there is none yet).
    QStringList StoreNicknames() const
    {
        const QString db = QStringLiteral("sql:") + root_ + QStringLiteral("/home/.pki/nssdb");
        if (!QFileInfo::exists(root_ + QStringLiteral("/home/.pki/nssdb/cert9.db")))
            return {};
        // Registration makes the database load the simulated key's module; in a sanitizer build
        // certutil needs the sanitizer runtimes to load it.
        QProcessEnvironment toolEnv = env_;
#ifdef E2E_TOOL_PRELOAD
        toolEnv.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(E2E_TOOL_PRELOAD));
        toolEnv.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
#endif
        const Outcome list =
            RunTool(QStringLiteral("certutil"), {QStringLiteral("-L"), QStringLiteral("-d"), db}, toolEnv);
        QStringList names;
        static const QRegularExpression row(QStringLiteral("^(.*\\S)\\s+\\S*,\\S*,\\S*\\s*$"));
        for (const QString &line : list.output.split(QLatin1Char('\n')).mid(3)) {
            const auto m = row.match(line);
            if (m.hasMatch())
                names << m.captured(1);
        }
        return names;
    }

    // The demo key's own certificates (its end-entity certificates), as registered for it.
    static QStringList DemoKeyCertificates()
    {
        return {QStringLiteral("Demo User"), QStringLiteral("Demo User"), QStringLiteral("Demo User EC"),
                QStringLiteral("Demo User Expired"), QStringLiteral("Demo User Expiring")};
    }
    QStringList RegisteredDemoCertificates() const
    {
        QStringList names = StoreNicknames().filter(QRegularExpression(QStringLiteral("^Demo User")));
        names.sort();
        return names;
    }

    // Starts TokenTray and waits until it takes commands: a text other than a known command
    // comes back as a notification.
    void StartMonitor(QProcess &monitor)
    {
        monitor.setProcessEnvironment(env_);
        monitor.setProcessChannelMode(QProcess::ForwardedChannels);
        monitor.start(kBin + QStringLiteral("/TokenTray"), {});
        ASSERT_TRUE(monitor.waitForStarted(kWaitMs));
        const QString hello = QStringLiteral("e2e: monitor up");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return monitor.state() == QProcess::NotRunning ||
                       RunTool(kBin + QStringLiteral("/tokenctl"),
                               {QStringLiteral("send"), QStringLiteral("tk8800_TrayIcon"), hello}, env_)
                               .exitCode == 0;
            },
            kWaitMs));
        ASSERT_EQ(monitor.state(), QProcess::Running);
        EXPECT_TRUE(WaitForNotification(hello, 0)) << "a command text was not shown as a notification";
    }

    // Starts TokenDesk and waits until its first key search is done (its commands are heard).
    // Its standard error goes to a file, as in a desktop session: the monitor it starts, and
    // the programs that one starts, inherit it and must be able to write to it after it ended.
    void StartManager(QProcess &manager)
    {
        const QString errFile = root_ + QStringLiteral("/manager.err");
        manager.setProcessEnvironment(env_);
        manager.setStandardOutputFile(QProcess::nullDevice());
        manager.setStandardErrorFile(errFile, QIODevice::Append);
        manager.start(kBin + QStringLiteral("/TokenDesk"), {});
        ASSERT_TRUE(manager.waitForStarted(kWaitMs));
        QByteArray err;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QFile f(errFile);
                err = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
                return err.contains("tokendesk-trace keys") || manager.state() == QProcess::NotRunning;
            },
            kWaitMs))
            << err.toStdString();
        ASSERT_EQ(manager.state(), QProcess::Running) << err.toStdString();
    }

    static e2e::PrivateDesktop desktop_;
    static bool withTray_;
    QString root_;
    QProcessEnvironment env_;
};

e2e::PrivateDesktop MonitorProgram::desktop_;
bool MonitorProgram::withTray_ = true;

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
