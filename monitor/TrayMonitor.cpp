// Monitor start, destruction, tray menu, texts, commands and the timer table.
#include "TrayMonitor.h"
#include "common/ui/InterfaceFont.h"

#include "InstanceNames.h"
#include "InterfaceTexts.h"
#include "MonitorEffects.h"
#include "MonitorShell.h"
#include "PlatformTrayShell.h"
#include "TUSB.h"
#include "TreeIcons.h"
#include "common/ui/MessageBoxes.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

namespace monitor {

TrayMonitor::TrayMonitor(const MonitorConfig &config, MonitorParts parts, QWidget *window)
    : QObject(window), config_(config), gateway_(parts.gateway ? parts.gateway : &RealTokenGateway()),
      shell_(parts.shell), effects_(parts.effects), notifierFactory_(std::move(parts.deviceNotifier)),
      intervals_(parts.intervals), window_(window)
{
    if (!shell_) {
        ownShell_ = std::make_unique<PlatformTrayShell>();
        shell_ = ownShell_.get();
    }
    if (!effects_) {
        ownEffects_ = std::make_unique<RealMonitorEffects>();
        effects_ = ownEffects_.get();
    }
    ParsePidList(config_.appInfo.PID, pids_);
    CreateTimers();
    CreateMenu();
    ApplyMainTexts();
}

TrayMonitor::~TrayMonitor()
{
    Shutdown();
    // The menu has no parent: the shell only shows it.
    shell_->SetMenu(nullptr);
    delete menu_;
}

void TrayMonitor::CreateTimers()
{
    auto make = [this](const char *name, int interval, bool repeating, void (TrayMonitor::*tick)()) {
        auto *timer = new QTimer(this);
        timer->setObjectName(QLatin1String(name));
        timer->setInterval(interval);
        timer->setSingleShot(!repeating);
        connect(timer, &QTimer::timeout, this, tick);
        return timer;
    };
    TFindUSBKey = make("TFindUSBKey", intervals_.findUsbKey, true, &TrayMonitor::FindUsbKeyTick);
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
    return findChild<QTimer *>(QLatin1String(name), Qt::FindDirectChildrenOnly);
}

void TrayMonitor::CreateMenu()
{
    menu_ = new QMenu;
    menu_->setObjectName(QStringLiteral("PopupMenu"));
    auto add = [this](const char *name, std::function<void()> run) {
        auto *action = menu_->addAction(QString());
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, [run] { run(); });
        return action;
    };
    AcShowMain = add("AcShowMain", [this] { ShowManager(); });
    AcAdvanced = add("AcAdvanced", [this] { OpenSettingsRequest(); });
    AcExit = add("AcExit", [this] {
        exitRequested_ = true;
        emit CloseRequested();
    });
    menu_->setDefaultAction(AcShowMain);
    shell_->SetMenu(menu_);
}

void TrayMonitor::ApplyMainTexts()
{
    if (window_) {
        window_->setFont(InterfaceFont());
        window_->setWindowTitle(Tx(TextKey::Main_Form_PopupMenu_About));
    }
    AcShowMain->setText(Tx(TextKey::Main_Form_PopupMenu_listMain));
    AcAdvanced->setText(Tx(TextKey::Main_Form_PopupMenu_Advanced));
    AcExit->setText(Tx(TextKey::Main_Form_PopupMenu_Close));
    menu_->setAccessibleName(Tx(TextKey::P_Caption));
    shell_->SetIcon(art::applicationIcon());
    shell_->SetToolTip(Tx(TextKey::P_Caption));
}

void TrayMonitor::SetDialogs(MonitorDialogs *dialogs)
{
    dialogs_ = dialogs ? dialogs : &noDialogs_;
}

void TrayMonitor::Start()
{
    searchCountdown_ = kSearchCountdown;
    keyCount_ = 0;
    foundCount_ = 0;
    if (notifierFactory_)
        notifier_ = notifierFactory_();
    else
        notifier_ = std::make_unique<TUSB>();
    if (notifier_) {
        connect(notifier_.get(), &TUSB::DeviceArrival, this, &TrayMonitor::ArrivalHandler);
        connect(notifier_.get(), &TUSB::DeviceRemoval, this, &TrayMonitor::RemovalHandler);
    }

    const TAPPInfo &app = config_.appInfo;
    if (gateway_->InitTokenLibrary(app.PKCS11Lib, app.USBEnumString, app.OEMID, app.APPName) != 0) {
        libraryReady_ = false;
        TCloseProject->start();
        return;
    }
    libraryReady_ = true;
    const int32_t enumerated = EnumerateKeys();
    QStringList plugged;
    for (int i = 0; i < keyCount_ && i < kMaxKeys; ++i)
        plugged << QString::fromLocal8Bit(keys_[static_cast<size_t>(i)].serialNumber);
    effects_->CleanStoresAtStart(config_.appInfo, plugged);
    if (enumerated == 0 && keyCount_ > 0)
        RegisterAllKeys(true, true);
}

void TrayMonitor::Shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    for (QTimer *timer : findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
        timer->stop();
    if (libraryReady_)
        gateway_->token_logout(0);
    notifier_.reset();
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
    shell_->SetIconVisible(keyCount_ > 0);
}

void TrayMonitor::ShowManager()
{
    const QString name = config_.appInfo.APPMgrName.trimmed();
    if (name.isEmpty())
        return;
    // Failures are not reported; the manager's own single instance handles a running one.
    effects_->StartProgram(config_.appFolder + name, {});
}

void TrayMonitor::OpenSettingsRequest()
{
    if (dialogs_->PromptActive())
        return;
    dialogs_->OpenAdvancedSettings();
}

void TrayMonitor::HandleCommand(const QString &text)
{
    const QString lower = text.toLower();
    if (lower == kCommandRegCert.toLower()) {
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
    // The first top-level window titled P_MSGTitle, the active modal one first (the box opened
    // last), gets the No answer; a box without a No button closes as if dismissed.
    const QString title = Tx(TextKey::P_MSGTitle);
    QWidget *target = nullptr;
    QWidget *modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible() && modal->windowTitle() == title)
        target = modal;
    if (!target) {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowTitle() == title) {
                target = w;
                break;
            }
        }
    }
    if (auto *box = qobject_cast<QMessageBox *>(target))
        box->done(QMessageBox::No);
    else if (auto *dialog = qobject_cast<QDialog *>(target))
        dialog->reject();
}

void TrayMonitor::CloseProjectTick()
{
    TCloseProject->stop();
    ShowMessage(window_, QMessageBox::Question, Tx(TextKey::K_pkcs11Init_Error), QMessageBox::Ok);
    exitRequested_ = true;
    emit CloseRequested();
}

} // namespace monitor
