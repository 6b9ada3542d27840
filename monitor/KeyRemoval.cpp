// Key removal: the removal handler, the removal check, closing the monitor's dialogs and the
// clean-up after the last key is gone.
#include "TrayMonitor.h"

#include "InterfaceTexts.h"
#include "MonitorEffects.h"
#include "MonitorShell.h"

#include <QTimer>

namespace monitor {

void TrayMonitor::RemovalHandler(int pid)
{
    if (!libraryReady_ || pid < 0 || !PidListContains(pids_, static_cast<uint32_t>(pid)))
        return;
    --expectedKeyCount_;
    arrivalPending_ = false;
    TCCIDRemove->start();
}

void TrayMonitor::CcidRemoveTick()
{
    TCCIDRemove->stop();
    // A key arrived after the removal: the arrival search takes over.
    if (arrivalPending_)
        return;
    if (keyCount_ == 0)
        return;
    // Every known key still answers: the removed device was none of them.
    bool allPresent = true;
    for (int i = 0; i < keyCount_ && i < kMaxKeys; ++i) {
        TKeyInfo info;
        if (gateway_->token_get_info_ex(slots_[static_cast<size_t>(i)], info) != 0) {
            allPresent = false;
            break;
        }
        keys_[static_cast<size_t>(i)] = info;
    }
    if (allPresent)
        return;

    effects_->RemoveKeyCertsFromStore(config_.appInfo.CSPName);
    // Search again; every key that answers is registered again, whatever another key does.
    int32_t found = 0;
    const int32_t rtn = gateway_->FindKeys(found);
    if (rtn != 0 && found <= 0)
        found = 0;
    foundCount_ = found;
    ReadKeyRecords(found);
    for (int i = 0; i < keyCount_ && i < kMaxKeys; ++i)
        effects_->RegisterKeyCerts(slots_[static_cast<size_t>(i)], config_.appInfo);
    CloseMonitorDialogs();
    ShowBalloon(Tx(TextKey::K_Key_Remove), false);
    TUSBRemove->start();
}

void TrayMonitor::CloseMonitorDialogs()
{
    dialogs_->CloseAllAsCancelled();
    if (keyCount_ <= 0)
        AnswerOpenQuestionNo();
}

void TrayMonitor::UsbRemoveTick()
{
    TUSBRemove->stop();
    SetIconFromKeyCount();
    if (keyCount_ != 0)
        return;
    // The program to end is a plain process name: a value with a path separator names no
    // process and ends nothing.
    const QString closeApp = config_.appInfo.CloseAPP;
    if (!closeApp.isEmpty() && !closeApp.contains(QLatin1Char('/'))) {
        effects_->EndProcesses(closeApp, true);
        effects_->EndProcesses(closeApp, false);
    }
    effects_->EmptySslSessionCache();
    effects_->RaiseUrlCacheCounter();
}

} // namespace monitor
