// Monitor start, destruction, the tray menu's entries, texts, commands and the timer table.
#include "TrayMonitor.h"
#include "common/ui/InterfaceFont.h"

#include "InstanceNames.h"
#include "InterfaceTexts.h"
#include "MonitorEffects.h"
#include "MonitorShell.h"
#include "PlatformTrayShell.h"
#include "TUSB.h"
#include "TreeIcons.h"
#include "common/gateway/ModuleWaits.h"
#include "common/ui/MessageBoxes.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace monitor {

// A missing shell or effects object is replaced by a real one owned here, but the gateway must be
// given, since it is dereferenced at once. Construction only wires things up; device listening and
// the token library wait for Start.
TrayMonitor::TrayMonitor(const MonitorConfig &config, MonitorParts parts, QWidget *window)
    : QObject(window), config_(config), gateway_(parts.gateway), shell_(parts.shell), effects_(parts.effects),
      notifierFactory_(std::move(parts.deviceNotifier)), intervals_(parts.intervals), window_(window)
{
    if (!shell_) {
        ownShell_ = std::make_unique<PlatformTrayShell>();
        shell_ = ownShell_.get();
    }
    if (!effects_) {
        ownEffects_ = std::make_unique<RealMonitorEffects>(config_.appInfo, *gateway_);
        effects_ = ownEffects_.get();
    }
    KeyTrackerSettings tracking;
    tracking.tableLimit = kMaxKeys;
    tracking.searchInterval = intervals_.findUsbKey;
    tracking.arrivalWait = intervals_.arrivalWait;
    tracking.arrivalAttempts = kSearchCountdown;
    tracker_ = new KeyTracker(*gateway_, config_.appInfo.PID, tracking, this);
    TFindUSBKey = tracker_->SearchTimer();
    tracker_->SetSearchStep([this] { return EnumerateKeys(); });
    connect(tracker_, &KeyTracker::Removal, this, &TrayMonitor::RemovalNoticed);
    connect(tracker_, &KeyTracker::SearchDone, this, &TrayMonitor::ArrivalSearchDone);
    connect(tracker_, &KeyTracker::KeysLeftOut, this, &TrayMonitor::SayKeysLeftOut);
    CreateTimers();
    CreateMenu();
    ApplyMainTexts();
    // The effects object may belong to the caller and outlive this monitor, so the callback holds
    // a guarded pointer and does nothing once the monitor is gone.
    const QPointer<TrayMonitor> self(this);
    effects_->OnRegisteredLater([self](const QString &serial) {
        if (self)
            self->RegisteredLater(serial);
    });
}

TrayMonitor::~TrayMonitor()
{
    // Does nothing when the window has already shut the monitor down; otherwise the steps run
    // here, while the shell and effects still exist.
    Shutdown();
    // The menu is the shell's; the entries that call this monitor go with it.
    shell_->ClearMenu();
}

void TrayMonitor::CreateTimers()
{
    // Timers become direct children of the monitor with a name: Timer finds them by that name, and
    // Shutdown stops them as children. Passing false for repeating makes a timer single-shot, so
    // it must be started anew for each tick.
    auto make = [this](const char *name, int interval, bool repeating, void (TrayMonitor::*tick)()) {
        auto *timer = new QTimer(this);
        timer->setObjectName(QLatin1String(name));
        timer->setInterval(interval);
        timer->setSingleShot(!repeating);
        connect(timer, &QTimer::timeout, this, tick);
        return timer;
    };
    TCheckInit = make("TCheckInit", intervals_.checkInit, false, &TrayMonitor::CheckInitTick);
    TCheckDefaultUPIN =
        make("TCheckDefaultUPIN", intervals_.checkDefaultUPin, false, &TrayMonitor::CheckDefaultUPinTick);
    TRegCertXE = make("TRegCertXE", intervals_.regCert, false, &TrayMonitor::RegCertTick);
    TCCIDRemove = make("TCCIDRemove", intervals_.ccidRemove, false, &TrayMonitor::CcidRemoveTick);
    TUSBRemove = make("TUSBRemove", intervals_.usbRemove, false, &TrayMonitor::UsbRemoveTick);
    TCloseProject = make("TCloseProject", intervals_.closeProject, false, &TrayMonitor::CloseProjectTick);
}

QTimer *TrayMonitor::Timer(const char *name) const
{
    // Gives null for an unknown name. The search also goes into child objects, not just the
    // monitor's own timers.
    return findChild<QTimer *>(QLatin1String(name));
}

QMenu *TrayMonitor::Menu() const
{
    return shell_->Menu();
}

void TrayMonitor::CreateMenu()
{
    QMenu *menu = shell_->Menu();
    // Entries start without a caption; ApplyMainTexts finds them by object name and fills it in,
    // so a name changed here must change there too.
    auto add = [this, menu](const char *name, std::function<void()> run) {
        auto *action = menu->addAction(QString());
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, [run] { run(); });
        return action;
    };
    menu->setDefaultAction(add("AcShowMain", [this] { ShowManager(); }));
    // The menu entry does nothing while the default-PIN prompt flow runs.
    add("AcAdvanced", [this] {
        // The dialogs are looked up when the entry is clicked, so ones installed after the menu
        // was made are used.
        if (!dialogs_->PromptActive())
            dialogs_->OpenAdvancedSettings();
    });
    add("AcExit", [this] { RequestExit(); });
}

void TrayMonitor::RequestExit()
{
    // Set before the signal, because the window closes while handling it and refuses a close that
    // was not asked for, only hiding itself.
    exitRequested_ = true;
    emit CloseRequested();
}

void TrayMonitor::ApplyMainTexts()
{
    if (window_) {
        window_->setFont(InterfaceFont());
        window_->setWindowTitle(Tx(TextKey::Main_Form_PopupMenu_About));
    }
    QMenu *menu = shell_->Menu();
    const std::pair<const char *, TextKey> captions[] = {
        {"AcShowMain", TextKey::Main_Form_PopupMenu_listMain},
        {"AcAdvanced", TextKey::Main_Form_PopupMenu_Advanced},
        {"AcExit", TextKey::Main_Form_PopupMenu_Close},
    };
    // Only captions change and the actions stay the same, so this can run again after a language
    // change without losing their connections.
    for (const auto &[name, key] : captions) {
        if (auto *action = menu->findChild<QAction *>(QLatin1String(name)))
            action->setText(Tx(key));
    }
    menu->setAccessibleName(Tx(TextKey::P_Caption));
    shell_->SetIcon(art::applicationIcon());
    shell_->SetToolTip(Tx(TextKey::P_Caption));
}

void TrayMonitor::SetDialogs(MonitorDialogs *dialogs)
{
    // Null brings back the dialogs that do nothing, so calls through dialogs_ need no null check.
    dialogs_ = dialogs ? dialogs : &noDialogs_;
}

void TrayMonitor::Start()
{
    tracker_->Listen(notifierFactory_ ? notifierFactory_() : nullptr);

    const TAPPInfo &app = config_.appInfo;
    // The timeout and the handler are set before the library is initialised, so they are in place
    // for the first module call.
    TokenGateway::SetModuleTimeout(app.ModuleTimeout);
    TokenGateway::SetNotAnsweringHandler([this] { KeyNotAnswering(); });
    if (gateway_->InitTokenLibrary(app.PKCS11Lib, app.USBEnumString, app.OEMID, app.APPName) != 0) {
        libraryReady_ = false;
        // The failure box comes from the timer's tick, letting Start return first. With
        // libraryReady_ false, Shutdown skips the logout and the library's release.
        TCloseProject->start();
        return;
    }
    libraryReady_ = true;
    tracker_->SetReady(true);
    const int32_t enumerated = EnumerateKeys();
    QStringList plugged;
    for (const TrackedKey &key : tracker_->Keys())
        plugged << QString::fromLocal8Bit(key.Serial());
    effects_->CleanStoresAtStart(config_.appInfo, plugged);
    // Registration follows the cleaning and needs both an enumeration that returned 0 and at least
    // one key.
    if (enumerated == 0 && KeyCount() > 0)
        RegisterAllKeys(true, true);
}

void TrayMonitor::Shutdown()
{
    if (shutDown_)
        return;
    // Set first, so a second call returns at once: the window's close, its destructor and this
    // object's destructor all come here.
    shutDown_ = true;
    // The handler captures this monitor and must not stay behind in the gateway.
    TokenGateway::SetNotAnsweringHandler(nullptr);
    for (QTimer *timer : findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
        timer->stop();
    if (libraryReady_)
        gateway_->token_logout(0);
    tracker_->SetReady(false);
    tracker_->StopListening();
    // Runs even when the library never started, as does the close command to the manager. The
    // library is released only afterwards, because the real effects were built on the same
    // gateway.
    effects_->RemoveKeyCertsFromStore(config_.appInfo.CSPName);
    effects_->SendCommand(kCommandClose, kManagerClassName);
    if (libraryReady_)
        gateway_->uninit_pkcs11();
    libraryReady_ = false;
    shell_->SetIconVisible(false);
}

void TrayMonitor::ShowBalloon(const QString &text, bool applicationIcon)
{
    shell_->ShowBalloon(text, applicationIcon ? BalloonIcon::Application : BalloonIcon::Information,
                        kBalloonMs);
}

void TrayMonitor::SetIconFromKeyCount()
{
    shell_->SetIconVisible(KeyCount() > 0);
}

void TrayMonitor::ShowManager()
{
    // A name of blanks only counts as empty and starts nothing. The folder is joined without a
    // separator, so it must end with a slash.
    const QString name = config_.appInfo.APPMgrName.trimmed();
    if (name.isEmpty())
        return;
    // Failures are not reported; the manager's own single instance handles a running one.
    effects_->StartProgram(config_.appFolder + name, {});
}

void TrayMonitor::OpenSettingsRequest()
{
    // Asked for from outside, the settings are never silently dropped: the prompt and its PIN
    // dialog are answered first (the settings could change what they decide), so the open one
    // comes forward and the settings follow it.
    if (dialogs_->PromptActive()) {
        dialogs_->OpenAdvancedSettingsAfterPrompt();
        return;
    }
    dialogs_->OpenAdvancedSettings();
}

void TrayMonitor::HandleCommand(const QString &text)
{
    // Lower case serves the comparison only; a text that matches no command is shown in the
    // balloon as it was passed in.
    const QString lower = text.toLower();
    if (lower == kCommandRegCert.toLower()) {
        // Registration runs from the timer, after this call has returned. Another such command
        // before the tick restarts the wait, so several in quick succession lead to one tick.
        TRegCertXE->start();
        return;
    }
    if (lower == kCommandUpdate.toLower()) {
        AnswerOpenQuestionNo();
        return;
    }
    ShowBalloon(text, true);
}

void TrayMonitor::AnswerOpenQuestionNo()
{
    // The box opened last gets the No answer; a box without a No button closes as if
    // dismissed. The default-PIN prompt, a dialog of the same title, answers No.
    if (!MessageBoxes::answerLastOpenBox() && dialogs_->PromptActive())
        dialogs_->AnswerPromptNo();
}

void TrayMonitor::EndOpenWindows()
{
    // Questions first: one ended this way records no answer (the root question), where closing
    // it would count as No.
    MessageBoxes::endOpenQuestions();
    dialogs_->CloseAllAsCancelled();
    // Answers the boxes still open one by one, the last opened first, until none is left.
    while (MessageBoxes::answerLastOpenBox()) {
    }
}

void TrayMonitor::CloseProjectTick()
{
    TCloseProject->stop();
    if (shutDown_)
        return;
    // The exit is requested after this call, so the user can read the error before the window
    // closes.
    ShowMessage(window_, QMessageBox::Question, Tx(TextKey::K_pkcs11Init_Error), QMessageBox::Ok);
    exitRequested_ = true;
    emit CloseRequested();
}

} // namespace monitor
