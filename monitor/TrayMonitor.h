// TrayMonitor: the tray monitor's logic. It holds the monitor state and the seven timers, reacts
// to what the key tracker reports (arrival, removal, the keys found), registers and removes the
// keys' certificates, warns about expiring certificates and handles the commands other programs
// send. It owns no widget: the main window (MainForm.h) hosts it, the tray with its menu is the
// shell's, and the outside effects, the token gateway and the dialogs come in through small
// interfaces, so tests run it over fakes.
#pragma once

#include "APPInfoAPI.h"
#include "MonitorDialogs.h"
#include "UserConfigInfoAPI.h"
#include "common/gateway/TokenGatewayApi.h"
#include "common/tracker/KeyTracker.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QMenu;
class QTimer;
class QWidget;
class TUSB;

namespace monitor {

class MonitorEffects;
class MonitorShell;

// The key table holds this many records; keys past it are left out of the monitor's work, and
// how many were left out is said once (a balloon and the operation log).
inline constexpr int kMaxKeys = 17;
// Arrival search ticks: the countdown starts at 5, so at most four searches run.
inline constexpr int kSearchCountdown = 5;

// Intervals of the monitor's timers and of the arrival handler's wait, in milliseconds.
struct MonitorIntervals
{
    int findUsbKey = 1000;      // TFindUSBKey, repeating
    int checkInit = 400;        // TCheckInit
    int checkDefaultUPin = 500; // TCheckDefaultUPIN
    int regCert = 1000;         // TRegCertXE
    int ccidRemove = 1500;      // TCCIDRemove
    int usbRemove = 3000;       // TUSBRemove
    int closeProject = 500;     // TCloseProject
    int arrivalWait = 100;      // blocking wait in the arrival handler
};

// The configuration the monitor works with: its own copies of the application information and
// the user settings, read when the main window is created.
struct MonitorConfig
{
    QString appFolder; // with a trailing '/'
    TAPPInfo appInfo;
    TUserConfigInfo userConfig;
    QString userConfigPath; // where the dialogs write the user settings
};

// The parts the monitor works through. The gateway is required (the program's main makes the
// real one); the other null members get the real ones.
struct MonitorParts
{
    TokenGatewayApi *gateway = nullptr;
    MonitorShell *shell = nullptr;
    MonitorEffects *effects = nullptr;
    // Creates the device notifier; null: the notifier over the platform's device sources.
    std::function<std::unique_ptr<TUSB>()> deviceNotifier;
    MonitorIntervals intervals;
};

class TrayMonitor : public QObject
{
    Q_OBJECT

public:
    // window: the hidden main window (font, caption, owner of message boxes).
    TrayMonitor(const MonitorConfig &config, MonitorParts parts, QWidget *window);
    ~TrayMonitor() override;

    // Main window creation steps after the texts: counters, device notifier, token library
    // start and registration of the keys already inserted.
    void Start();
    // Destruction steps: logout of the first key, notifier gone, certificates removed from the
    // personal store, "CLOSE" to the manager, token library finalised. Runs once.
    void Shutdown();

    // Captions of the menu entries, window caption and font, tray icon and tooltip; again
    // after a language change.
    void ApplyMainTexts();

    // The dialogs (advanced settings, PIN change, default-PIN prompt). The monitor does not own
    // them; null puts back the stand-in that opens nothing.
    void SetDialogs(MonitorDialogs *dialogs);

    // Device notifier events (product identifier of the device), handed to the tracker.
    void ArrivalHandler(int pid);
    void RemovalHandler(int pid);

    // Commands from other programs, compared in lower case: "RegCert", "Update", any other text
    // becomes a balloon.
    void HandleCommand(const QString &text);
    // The separate request of `TokenTray --settings`: opens the advanced settings; while the
    // default-PIN prompt flow runs, brings its open dialog forward and opens the settings after it.
    void OpenSettingsRequest();

    // Key search (the tracker's): searches and connects the keys, reads each key's record and
    // shows or hides the icon. A key whose record cannot be read is left out of the key table
    // instead of making every key count as gone. 0, or the failing result when no key could be
    // listed.
    int32_t EnumerateKeys();
    // Queues the expiry tips of a key's certificates; the tips open one after the other, each
    // when the one before it is closed, and none of them waits: the monitor goes on reacting to
    // keys, commands and its menu while a tip is open.
    void ShowExpiryTips(int key);
    // Expiry tips queued and not yet shown, and whether one is open (tests).
    int PendingExpiryTips() const { return static_cast<int>(tips_.size()); }
    bool ExpiryTipOpen() const { return tipOpen_; }
    void OpenStartURL(const QString &address, int browserMode);
    // Closes the monitor's dialogs as cancelled, closes the boxes about the keys that went and,
    // with no key left, answers the open question with No.
    void CloseMonitorDialogs();

    // True when the certificate expiring on that date counts as expiring: dayLimit is at least
    // the days (with fraction) from now to local midnight at the start of that date.
    static bool IsExpiring(int year, int month, int day, int dayLimit,
                           const QDateTime &now = QDateTime::currentDateTime());

    // Ends the monitor as its exit entry does.
    void RequestExit();

    // Close rules of the main window.
    bool ExitRequested() const { return exitRequested_; }
    bool SessionEnding() const { return sessionEnding_; }
    void SetSessionEnding() { sessionEnding_ = true; }
    // The session ends: every open question ends without an answer, every open box and dialog
    // closes as cancelled, so that code waiting on one (the start-up registration failure box,
    // a box of the arrival, a dialog) goes on and the program can end.
    void EndOpenWindows();
    // The destruction steps have run.
    bool HasShutDown() const { return shutDown_; }
    bool MayClose() const { return exitRequested_ || sessionEnding_; }

    // State, read by the dialogs and by tests.
    bool LibraryReady() const { return libraryReady_; }
    int KeyCount() const { return tracker_->Count(); }
    int FoundKeyCount() const { return tracker_->LastSearch().found; }
    int ExpectedKeyCount() const { return tracker_->ExpectedCount(); }
    bool PromptActive() const { return dialogs_->PromptActive(); }
    const TKeyInfo &Key(int index) const { return tracker_->At(index).info; }
    // Slot index of a key table entry (the token library's numbering of the last search).
    int KeySlot(int index) const { return tracker_->At(index).slot; }
    const TAPPInfo &AppInfo() const { return config_.appInfo; }
    TUserConfigInfo &UserConfig() { return config_.userConfig; }
    const MonitorConfig &Config() const { return config_; }
    const TPidList &PidList() const { return tracker_->PidList(); }
    TokenGatewayApi &Gateway() const { return *gateway_; }
    KeyTracker &Tracker() const { return *tracker_; }
    QMenu *Menu() const;
    QTimer *Timer(const char *name) const;

signals:
    // The monitor asks its main window to close (exit command, failed library start).
    void CloseRequested();

private:
    void CreateTimers();
    void CreateMenu();
    void ShowBalloon(const QString &text, bool applicationIcon);
    void SetIconFromKeyCount();
    void RegisterAllKeys(bool showFailures, bool atStart);
    // The registration failure box about a key, and its closing once a later try registered it.
    void ShowRegisterFailure(const QString &serial, const QString &text);
    void RegisteredLater(const QString &serial);
    void SettleRemoval();
    void SayKeysLeftOut(int count);
    void StartPlugin();
    void AnswerOpenQuestionNo();
    void ShowManager();
    // Opens the next queued expiry tip whose key is still present; with none left, runs the
    // arrival's step that waited for the tips.
    void ShowNextExpiryTip();
    void AfterExpiryTips();

    // Tracker reports and timer ticks.
    void RemovalNoticed();
    // The key's module stopped answering (the gateway says so once per stall).
    void KeyNotAnswering();
    void ArrivalSearchDone();
    void CheckInitTick();
    void CheckDefaultUPinTick();
    void RegCertTick();
    void CcidRemoveTick();
    void UsbRemoveTick();
    void CloseProjectTick();

    MonitorConfig config_;
    TokenGatewayApi *gateway_;
    MonitorShell *shell_;
    MonitorEffects *effects_;
    std::unique_ptr<MonitorShell> ownShell_;
    std::unique_ptr<MonitorEffects> ownEffects_;
    std::function<std::unique_ptr<TUSB>()> notifierFactory_;
    MonitorIntervals intervals_;
    QWidget *window_;
    NoMonitorDialogs noDialogs_;
    MonitorDialogs *dialogs_ = &noDialogs_;
    KeyTracker *tracker_ = nullptr;

    bool exitRequested_ = false;
    bool sessionEnding_ = false;
    bool libraryReady_ = false;
    bool shutDown_ = false;

    // An expiry tip: the key's serial number and what the tip says of the certificate.
    struct ExpiryTip
    {
        QString serial;
        QString subject;
        QString endDate;
        bool past = false;
        QString Text() const;
        bool operator==(const ExpiryTip &) const = default;
    };
    QList<ExpiryTip> tips_;
    // The registration failure box open per key (serial number): its text.
    QHash<QString, QString> failureBoxes_;
    bool tipOpen_ = false;
    ExpiryTip openTip_;
    // The default-PIN check of an arrival waits until its expiry tips are closed.
    bool checkPinAfterTips_ = false;

    QTimer *TFindUSBKey = nullptr; // the tracker's
    QTimer *TCheckInit = nullptr;
    QTimer *TCheckDefaultUPIN = nullptr;
    QTimer *TRegCertXE = nullptr;
    QTimer *TCCIDRemove = nullptr;
    QTimer *TUSBRemove = nullptr;
    QTimer *TCloseProject = nullptr;
};

} // namespace monitor
