// The simulated key's bus folder as a device source: files appearing and leaving, a folder that
// appears late or goes away, and the notifier's pid on top of it.
#include "SimBusWatcher.h"
#include "DevicePath.h"
#include "SimtokenCommand.h"
#include "TUSB.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kKey1 = QStringLiteral("USB\\VID_1EA8&PID_3000\\SIM0000000000001");
const QString kKey2 = QStringLiteral("USB\\VID_1EA8&PID_00FE\\SIM0000000000002");
const QString kKey3 = QStringLiteral("USB\\VID_1EA8&PID_3000\\SIM0000000000003");

void Touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

struct Event
{
    bool arrival;
    QString path;
    bool operator==(const Event &) const = default;
};

// Collects the events of one source in order.
class Recorder : public QObject
{
public:
    explicit Recorder(TDeviceEventSource *source)
    {
        connect(source, &TDeviceEventSource::DeviceEvent, this, [this](bool arrival, const QString &path) {
            events.push_back({arrival, path});
        });
    }
    bool WaitFor(size_t count)
    {
        return QTest::qWaitFor([&] { return events.size() >= count; }, 5000);
    }
    std::vector<Event> events;
};

TEST(SimBusWatcherTest, FilesAppearingAndLeavingAreArrivalsAndRemovals)
{
    QTemporaryDir root;
    const QString bus = root.path() + QStringLiteral("/bus");
    ASSERT_TRUE(QDir().mkpath(bus));
    Touch(bus + QLatin1Char('/') + kKey1); // present before the watcher: no event

    TSimBusWatcher watcher(bus);
    ASSERT_TRUE(watcher.IsActive());
    EXPECT_TRUE(watcher.WatchesBusFolder());
    Recorder rec(&watcher);

    Touch(bus + QLatin1Char('/') + kKey2);
    Touch(bus + QStringLiteral("/.tmp-write")); // the writer's temporary file is no device
    ASSERT_TRUE(rec.WaitFor(1));
    ASSERT_TRUE(QFile::remove(bus + QLatin1Char('/') + kKey1));
    ASSERT_TRUE(rec.WaitFor(2));
    // A file renamed into the folder (atomic write) arrives too.
    Touch(root.path() + QStringLiteral("/staged"));
    ASSERT_TRUE(QFile::rename(root.path() + QStringLiteral("/staged"), bus + QLatin1Char('/') + kKey1));
    ASSERT_TRUE(rec.WaitFor(3));
    // One more key closes the run: the folder's changes are reported in order, so a stray event
    // (the hidden file) would come before this one.
    Touch(bus + QLatin1Char('/') + kKey3);
    ASSERT_TRUE(rec.WaitFor(4));
    EXPECT_EQ(rec.events, (std::vector<Event>{{true, kKey2}, {false, kKey1}, {true, kKey1}, {true, kKey3}}));
}

TEST(SimBusWatcherTest, MissingFolderIsWatchedForUntilItAppearsAndWhenItGoes)
{
    QTemporaryDir root;
    // Two levels are missing: the store folder and its bus folder.
    const QString bus = root.path() + QStringLiteral("/simtoken/bus");
    TSimBusWatcher watcher(bus);
    ASSERT_TRUE(watcher.IsActive());
    EXPECT_FALSE(watcher.WatchesBusFolder());
    Recorder rec(&watcher);

    ASSERT_TRUE(QDir().mkdir(root.path() + QStringLiteral("/simtoken")));
    ASSERT_TRUE(QDir().mkdir(root.path() + QStringLiteral("/other"))); // unrelated folder
    ASSERT_TRUE(QDir().mkdir(bus));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.WatchesBusFolder(); }, 5000));
    Touch(bus + QLatin1Char('/') + kKey1);
    ASSERT_TRUE(rec.WaitFor(1));
    EXPECT_EQ(rec.events[0], (Event{true, kKey1}));

    // The whole store goes away: the key is gone, and the watcher waits for the folder again.
    ASSERT_TRUE(QDir(root.path() + QStringLiteral("/simtoken")).removeRecursively());
    ASSERT_TRUE(rec.WaitFor(2));
    EXPECT_EQ(rec.events[1], (Event{false, kKey1}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.WatchesBusFolder(); }, 5000));

    // A folder created with a key already inside (e.g. moved into place) reports that key.
    const QString staged = root.path() + QStringLiteral("/staged");
    ASSERT_TRUE(QDir().mkpath(staged + QStringLiteral("/bus")));
    Touch(staged + QStringLiteral("/bus/") + kKey2);
    ASSERT_TRUE(QDir().rename(staged, root.path() + QStringLiteral("/simtoken")));
    ASSERT_TRUE(rec.WaitFor(3));
    EXPECT_EQ(rec.events[2], (Event{true, kKey2}));
    EXPECT_EQ(rec.events.size(), 3u);
}

struct FolderCase
{
    const char *simtokenHome;
    const char *xdgDataHome;
    const char *home;
    const char *expected;
};

class SimBusFolderTest : public ::testing::TestWithParam<FolderCase>
{
};

TEST_P(SimBusFolderTest, FollowsEnvironment)
{
    const FolderCase &c = GetParam();
    const QByteArray saved[3] = {qgetenv("SIMTOKEN_HOME"), qgetenv("XDG_DATA_HOME"), qgetenv("HOME")};
    qputenv("SIMTOKEN_HOME", c.simtokenHome);
    qputenv("XDG_DATA_HOME", c.xdgDataHome);
    qputenv("HOME", c.home);
    const QString folder = SimBusFolder();
    qputenv("SIMTOKEN_HOME", saved[0]);
    qputenv("XDG_DATA_HOME", saved[1]);
    qputenv("HOME", saved[2]);
    EXPECT_EQ(folder, QString::fromLatin1(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Env, SimBusFolderTest,
                         ::testing::Values(FolderCase{"/s/home", "/x/data", "/h", "/s/home/bus"},
                                           FolderCase{"", "/x/data", "/h", "/x/data/simtoken/bus"},
                                           FolderCase{"", "", "/h", "/h/.local/share/simtoken/bus"}));

// TUSB over the bus source: the pid of the path and the event kind reach the owner's handlers,
// which read pid() inside as the owner of the notifier does.
TEST(TUSBTest, BusEventsRaiseArrivalAndRemovalWithPid)
{
    QTemporaryDir root;
    const QString bus = root.path() + QStringLiteral("/bus");
    ASSERT_TRUE(QDir().mkpath(bus));
    TUSB usb({new TSimBusWatcher(bus)}, nullptr);
    std::vector<std::pair<char, int>> seen;
    QObject::connect(&usb, &TUSB::DeviceArrival, [&](int pid) {
        EXPECT_EQ(pid, usb.pid());
        seen.emplace_back('+', pid);
    });
    QObject::connect(&usb, &TUSB::DeviceRemoval, [&](int pid) { seen.emplace_back('-', pid); });

    Touch(bus + QLatin1Char('/') + kKey2);
    Touch(bus + QStringLiteral("/USB\\VID_1EA8\\NOPID"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 2; }, 5000));
    ASSERT_TRUE(QFile::remove(bus + QLatin1Char('/') + kKey2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 3; }, 5000));
    EXPECT_EQ(seen, (std::vector<std::pair<char, int>>{{'+', 254}, {'+', 0}, {'-', 254}}));
    EXPECT_EQ(usb.devicePath(), kKey2);
}

TEST(TUSBTest, ThrowingHandlerDoesNotEscapeTheNotifier)
{
    TUSB usb(std::vector<TDeviceEventSource *>{}, nullptr);
    int calls = 0;
    QObject::connect(&usb, &TUSB::DeviceArrival, [&](int) {
        ++calls;
        throw std::runtime_error("handler failed");
    });
    usb.HandleDeviceChange(true, QStringLiteral("USB\\VID_1&PID_0001\\x"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(usb.pid(), 1);
}

// The simulated key's own command plugs and pulls a key; the notifier sees its product id.
TEST(TUSBTest, SimulatedKeyPlugAndPull)
{
    const QString simtoken = QStringLiteral(TOKEN_BIN_DIR "/simtoken");
    if (!QFile::exists(simtoken))
        GTEST_SKIP() << "simtoken not built";
    QTemporaryDir home;
    auto run = [&](const QStringList &args) {
        const SimtokenRun run = RunSimtoken(home.path(), args);
        EXPECT_TRUE(run.ok()) << args.join(' ').toStdString() << ": " << run.output.toStdString();
        return run.ok();
    };
    qputenv("SIMTOKEN_HOME", home.path().toLocal8Bit());
    TUSB usb; // the default sources, as the programs create them
    qunsetenv("SIMTOKEN_HOME");
    std::vector<std::pair<char, int>> seen;
    QObject::connect(&usb, &TUSB::DeviceArrival, [&](int pid) { seen.emplace_back('+', pid); });
    QObject::connect(&usb, &TUSB::DeviceRemoval, [&](int pid) { seen.emplace_back('-', pid); });

    ASSERT_TRUE(
        run({QStringLiteral("create"), QStringLiteral("--serial"), QStringLiteral("SIM0000000000007")}));
    ASSERT_TRUE(run({QStringLiteral("insert"), QStringLiteral("SIM0000000000007")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 5000));
    const QStringList names = QDir(home.path() + QStringLiteral("/bus")).entryList(QDir::Files);
    ASSERT_EQ(names.size(), 1);
    const int expectedPid = DevicePathPid(names[0]);
    ASSERT_TRUE(run({QStringLiteral("remove"), QStringLiteral("SIM0000000000007")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 2; }, 5000));
    EXPECT_NE(expectedPid, 0);
    EXPECT_EQ(seen, (std::vector<std::pair<char, int>>{{'+', expectedPid}, {'-', expectedPid}}));
}

} // namespace
