// Key removal: the removal notice, the removal check with its settling, closing the monitor's
// dialogs and the clean-up after the last key is gone.
#include "TrayMonitor.h"

#include "InterfaceTexts.h"
#include "MonitorEffects.h"
#include "MonitorShell.h"
#include "common/texts/ProgramTexts.h"
#include "common/ui/MessageBoxes.h"

#include <QTimer>

namespace monitor {

void TrayMonitor::RemovalHandler(int pid)
{
    tracker_->DeviceRemoved(pid);
}

void TrayMonitor::RemovalNoticed()
{
    TCCIDRemove->start();
}

void TrayMonitor::KeyNotAnswering()
{
    if (shutDown_)
        return;
    // Said once per stall; the key counts as pulled out: the removal check finds it silent and
    // takes its certificates away.
    ShowBalloon(Pt(ProgramText::KeyNotAnswering), false);
    RemovalNoticed();
}

void TrayMonitor::CcidRemoveTick()
{
    TCCIDRemove->stop();
    // A removal is always settled, even when a key arrived meanwhile: the arrival search only
    // adds certificates, so a key swapped within the check would leave the pulled key's behind.
    // Nothing to do only when no key went: none was known, or every known key still answers
    // with its own serial number (the removed device was none of them).
    if (tracker_->Gone().isEmpty() && (KeyCount() == 0 || tracker_->StillAnswer()))
        return;
    SettleRemoval();
}

void TrayMonitor::SettleRemoval()
{
    // Search again: the keys gone are those not in the table now (one plugged back meanwhile is
    // no longer among them). The notice and the icon follow at once; only then do the gone keys'
    // certificates leave the stores, by serial number, which takes the longest. The other keys'
    // stay as they are, and a key that arrived is the arrival search's.
    tracker_->Search();
    const QList<QByteArray> gone = tracker_->Gone();
    tracker_->ForgetGone();
    for (const QByteArray &serial : gone)
        MessageBoxes::closeBoxesAbout(QString::fromLatin1(serial));
    CloseMonitorDialogs();
    ShowBalloon(Tx(TextKey::K_Key_Remove), false);
    // The icon goes with the notice; the clean-up timer ends the programs later.
    SetIconFromKeyCount();
    for (const QByteArray &serial : gone)
        effects_->RemoveKeyCerts(config_.appInfo.CSPName, QString::fromLocal8Bit(serial));
    TUSBRemove->start();
}

void TrayMonitor::CloseMonitorDialogs()
{
    dialogs_->CloseAllAsCancelled();
    if (KeyCount() <= 0)
        AnswerOpenQuestionNo();
}

void TrayMonitor::UsbRemoveTick()
{
    TUSBRemove->stop();
    SetIconFromKeyCount();
    if (KeyCount() != 0)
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
