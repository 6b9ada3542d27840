// The monitor's main window over fakes: the shared fake token gateway, tray, effects and dialogs, a device
// notifier without sources (the test calls the handlers), short timer intervals and scripted
// message boxes.
#pragma once

#include "MainForm.h"
#include "MonitorFakes.h"
#include "common/ui/MessageBoxes.h"

#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

inline constexpr int kWaitMs = 20000;
inline constexpr int kPid = 0x3000;
inline constexpr int kOtherPid = 0x3001;

// Intervals short enough for tests, in the same order as the real ones.
monitor::MonitorIntervals FastIntervals();

class MonitorFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Application folder with APPMgrName, PID list 0x3000|0x3001, CSPName "simtoken",
    // CloseAPP "browser".
    monitor::MonitorConfig Config() const;
    // Builds the window (never shown) and runs the monitor's start.
    void Start(const monitor::MonitorConfig &config);
    void Start() { Start(Config()); }

    monitor::TrayMonitor &M() { return window_->Monitor(); }
    // A key plugged in: the gateway reports it from now on, and the notifier reports pid.
    void Plug(const fakes::FakeKey &key, int pid = kPid);
    // The key at slot pulled out.
    void Pull(int slot, int pid = kPid);
    // Waits until the balloon with that text was shown.
    bool WaitBalloon(const QString &text);
    // Runs action once, from inside whatever event loop runs, as soon as a message box is open.
    void WhenBoxOpens(std::function<void()> action);

    static fakes::FakeKey Key(const QString &serial) { return FakeTokenGateway::MakeKey(serial); }
    // A damaged key: still reported by the library, but its record and certificates cannot be
    // read.
    static void Damage(fakes::FakeKey &key, bool damaged = true);
    // Key searches so far.
    int FindCalls() const { return gw_.CallCount(QStringLiteral("FindKeys")); }
    // Runs action at the start of every key search with its number (1 for the first).
    void OnFind(std::function<void(int)> action);

    QTemporaryDir dir_;
    FakeTokenGateway gw_;
    fakes::FakeShell shell_;
    fakes::RecordingEffects fx_;
    fakes::FakeDialogs dialogs_;
    std::unique_ptr<monitor::TMainForm> window_;
    QTimer *boxWatch_ = nullptr;
};
