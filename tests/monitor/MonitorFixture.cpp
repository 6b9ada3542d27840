/*
 * Drives the monitor window without hardware: keys are entries in the gateway's list, and plugging
 * or pulling one means changing that list first and then calling the monitor's handler. SetUp
 * prepares the folder and the box test mode, then Start builds the window over the fakes. M(),
 * Plug and Pull need that window, so they come after Start.
 */
#include "MonitorFixture.h"

#include "InterfaceTexts.h"
#include "TUSB.h"

#include <QApplication>
#include <QDir>
#include <QTest>

monitor::MonitorIntervals FastIntervals()
{
    monitor::MonitorIntervals i;
    i.findUsbKey = 40;
    i.checkInit = 20;
    i.checkDefaultUPin = 25;
    i.regCert = 40;
    i.ccidRemove = 60;
    i.usbRemove = 120;
    i.closeProject = 20;
    i.arrivalWait = 10;
    return i;
}

void MonitorFixture::SetUp()
{
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(QDir().mkpath(dir_.path() + QStringLiteral("/app")));
    // Message boxes are the only windows of these tests; the last one closing must not end the
    // nested loops of the others.
    QApplication::setQuitOnLastWindowClosed(false);
    ResetTexts();
    MessageBoxes::setTestMode(true);
    fx_.gateway = &gw_;
}

void MonitorFixture::TearDown()
{
    delete boxWatch_;
    // The window goes while test mode is still on, so a box opened during its destruction is
    // handled as in the test.
    window_.reset();
    MessageBoxes::setTestMode(false);
}

monitor::MonitorConfig MonitorFixture::Config() const
{
    monitor::MonitorConfig c;
    c.appFolder = dir_.path() + QStringLiteral("/app/");
    c.appInfo.PID = QStringLiteral("0x3000|0x3001");
    c.appInfo.CSPName = QStringLiteral("simtoken");
    c.appInfo.CloseAPP = QStringLiteral("browser");
    c.appInfo.APPMgrName = QStringLiteral("TokenDesk");
    c.userConfig.DefaultPINMode = 1;
    return c;
}

void MonitorFixture::Start(const monitor::MonitorConfig &config)
{
    monitor::MonitorParts parts;
    parts.gateway = &gw_;
    parts.shell = &shell_;
    parts.effects = &fx_;
    parts.deviceNotifier = [] {
        return std::make_unique<TUSB>(std::vector<TDeviceEventSource *>{}, nullptr);
    };
    parts.intervals = FastIntervals();
    window_ = std::make_unique<monitor::TMainForm>(config, parts, false);
    M().SetDialogs(&dialogs_);
    M().Start();
}

void MonitorFixture::Plug(const fakes::FakeKey &key, int pid)
{
    gw_.keys.push_back(key);
    M().ArrivalHandler(pid);
}

void MonitorFixture::Pull(int slot, int pid)
{
    // slot must be a valid index. Later keys move down: after slot 0 of two is pulled, the other
    // key is slot 0.
    gw_.keys.erase(gw_.keys.begin() + slot);
    M().RemovalHandler(pid);
}

// Plug stores a copy, so a key already plugged in must be damaged through its entry in gw_.keys.
void MonitorFixture::Damage(fakes::FakeKey &key, bool damaged)
{
    for (const char *call : {"token_get_info_ex", "LoadContainers", "ReadCertInfo"}) {
        if (damaged)
            key.failing[QLatin1String(call)] = kCkrTokenNotPresent;
        else
            key.failing.remove(QLatin1String(call));
    }
}

void MonitorFixture::OnFind(std::function<void(int)> action)
{
    gw_.onCall = [this, action](const QString &name, int32_t) {
        if (name == QLatin1String("FindKeys"))
            action(FindCalls());
    };
}

bool MonitorFixture::WaitBalloon(const QString &text)
{
    // A balloon shown earlier with the same text ends the wait at once, so a repeat cannot be
    // awaited this way.
    return QTest::qWaitFor([&] { return shell_.Texts().contains(text); }, kWaitMs);
}

void MonitorFixture::WhenBoxOpens(std::function<void()> action)
{
    delete boxWatch_;
    boxWatch_ = new QTimer;
    boxWatch_->setInterval(10);
    QObject::connect(boxWatch_, &QTimer::timeout, boxWatch_, [this, action] {
        if (MessageBoxes::openBoxCount() > 0) {
            // Stopped first, so an action that runs events while the box is still open is not
            // started again.
            boxWatch_->stop();
            action();
        }
    });
    boxWatch_->start();
}
