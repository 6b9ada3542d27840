// The window over the test services and the fake gateway: it reaches the platform only through
// its services, owns its own SKF library, and runs its timers at the intervals it is given.
#include "FakeTokenGateway.h"
#include "MainForm.h"
#include "TUSB.h"
#include "TestManagerServices.h"
#include "common/ui/MessageBoxes.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace manager;

namespace {

// Runs real TMainForm windows over one fake key and over services that record what a window asks
// of them. Each test completes config_ before it calls Start(), because the window receives it on
// construction, then acts through the tree, a command or a device arrival and checks the recorded
// calls or the window's state. The short intervals let the timers run well within the limits of
// the waits.
ManagerIntervals FastIntervals()
{
    ManagerIntervals i;
    i.closeProject = 10;
    i.setFocusUPin = 10;
    i.checkInit = 10;
    i.findUsbKey = 20;
    i.firstShowing = 0;
    i.sensorLookup = 0;
    i.arrivalWait = 0;
    return i;
}

// Windows are locals of the test bodies, so they are destroyed before the gateway and services
// they work on.
class ServicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MessageBoxes::setTestMode(true);
        gateway_.keys.push_back(
            FakeTokenGateway::MakeKey(QStringLiteral("FAKE000000000001"), QStringLiteral("Fake Key")));
        // File names are appended directly, so the folder must end with a slash.
        config_.appFolder = dir_.path() + QLatin1Char('/');
        // The list is separated by bars: 0x3001 is a listed product, 0x4000 is not.
        config_.appInfo.PID = QStringLiteral("0x3000|0x3001");
        config_.appInfo.SKFLib = QStringLiteral("libtest-skf.so");
    }
    void TearDown() override { MessageBoxes::setTestMode(false); }

    // Creates and shows a window, and waits until its first key search is done.
    std::unique_ptr<TMainForm> Start()
    {
        auto window = std::make_unique<TMainForm>(config_, gateway_, services_, FastIntervals());
        QSignalSpy started(window.get(), &TMainForm::StartupFinished);
        window->show();
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value;
        // after a timeout the test still gets its window.
        EXPECT_TRUE(QTest::qWaitFor([&] { return started.count() > 0; }, 10000));
        return window;
    }

    QTemporaryDir dir_;
    FakeTokenGateway gateway_;
    TestManagerServices services_;
    ManagerConfig config_;
};

TEST_F(ServicesTest, EachWindowLoadsItsOwnSkfLibraryAndHooksItsFingerState)
{
    auto first = Start();
    auto second = Start();
    ASSERT_EQ(services_.SkfLibraries().size(), 2u);
    for (TestManagerSkf *skf : services_.SkfLibraries()) {
        // value(0) gives an empty string for an empty list, so a library that was never loaded
        // fails the check instead of reading out of range.
        EXPECT_EQ(skf->calls.value(0), QStringLiteral("Load(libtest-skf.so)"));
        EXPECT_TRUE(skf->fingerStateHook != nullptr);
        EXPECT_TRUE(skf->calls.contains(QStringLiteral("QueryFingerCapabilities(1)")));
    }
    // Choosing the key in one window selects its application on that window's library only.
    TestManagerSkf *secondSkf = services_.SkfLibraries()[1];
    // A copy, so later calls on the library do not change it.
    const QStringList before = secondSkf->calls;
    auto *tree = first->findChild<QTreeWidget *>(QStringLiteral("tv"));
    ASSERT_NE(tree, nullptr);
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    EXPECT_TRUE(
        services_.SkfLibraries()[0]->calls.contains(QStringLiteral("SelectApplication(FAKE000000000001)")));
    EXPECT_EQ(secondSkf->calls, before);
}

TEST_F(ServicesTest, StartsTheMonitorShowsTheVersionAndTakesCommandsThroughItsServices)
{
    config_.appInfo.APPMonName = QStringLiteral("TokenTray");
    // Created before the window starts, at the path the services are expected to receive.
    QFile monitor(config_.appFolder + QStringLiteral("TokenTray"));
    ASSERT_TRUE(monitor.open(QIODevice::WriteOnly));
    monitor.close();
    services_.programVersion = QStringLiteral("9.8.7.6");

    auto window = Start();
    EXPECT_EQ(services_.startedPrograms, QStringList{monitor.fileName()});
    EXPECT_TRUE(window->windowTitle().endsWith(QStringLiteral(" V9.8.7.6")))
        << window->windowTitle().toStdString();

    // Checked first, so that the window being hidden later can only come from the command.
    ASSERT_TRUE(window->isVisible());
    EXPECT_TRUE(services_.SendCommand(QStringLiteral("CLOSE")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
}

TEST_F(ServicesTest, ArrivalOfAListedProductSearchesAgainAtTheGivenInterval)
{
    auto window = Start();
    ASSERT_EQ(window->KeyCount(), 1);
    ASSERT_NE(services_.Notifier(), nullptr);

    // Added after the first search, so only a new search can raise the count to 2.
    gateway_.keys.push_back(
        FakeTokenGateway::MakeKey(QStringLiteral("FAKE000000000002"), QStringLiteral("Second")));
    emit services_.Notifier()->DeviceArrival(0x4000); // not a product of the configuration
    emit services_.Notifier()->DeviceArrival(0x3001);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->KeyCount() == 2; }, 5000));
    // Two keys are found but one arrival counts; had 0x4000 counted too, this would be 2.
    EXPECT_EQ(window->ExpectedKeyCount(), 1) << "only the listed product is counted";
}

} // namespace
