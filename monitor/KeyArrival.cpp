// Key arrival: the arrival handler and search, key enumeration, registration, the start address,
// the companion program, expiry tips, the not-initialised hint and re-registration.
#include "TrayMonitor.h"

#include "InstanceNames.h"
#include "InterfaceTexts.h"
#include "MonitorEffects.h"
#include "MonitorShell.h"
#include "OpLog.h"
#include "Shell.h"
#include "common/ui/MessageBoxes.h"
#include "common/ui/WaitWithMessages.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <vector>

namespace monitor {

void TrayMonitor::ArrivalHandler(int pid)
{
    if (!libraryReady_ || pid < 0 || !PidListContains(pids_, static_cast<uint32_t>(pid)))
        return;
    if (expectedKeyCount_ < 0)
        expectedKeyCount_ = 0;
    ++expectedKeyCount_;
    searchCountdown_ = kSearchCountdown;
    arrivalPending_ = true;
    WaitWithMessages(intervals_.arrivalWait);
    if (!TFindUSBKey->isActive())
        TFindUSBKey->start();
}

int32_t TrayMonitor::ReadKeyRecords(int32_t found)
{
    // Keys past the table are left out; a key whose record cannot be read (pulled out, damaged)
    // is left out too, so one failing key does not hide the others.
    int32_t firstFailure = 0;
    int count = 0;
    for (int slot = 0; slot < found && count < kMaxKeys; ++slot) {
        TKeyInfo info;
        const int32_t rtn = gateway_->token_get_info_ex(slot, info);
        if (rtn != 0) {
            if (firstFailure == 0)
                firstFailure = rtn;
            continue;
        }
        keys_[static_cast<size_t>(count)] = info;
        slots_[static_cast<size_t>(count)] = slot;
        ++count;
    }
    keyCount_ = count;
    return count == 0 && found > 0 ? firstFailure : 0;
}

int32_t TrayMonitor::EnumerateKeys()
{
    int32_t found = 0;
    const int32_t rtn = gateway_->FindKeys(found);
    // FindKeys reports the last connect's result while still counting every key found: a key
    // that fails to connect must not make the healthy ones count as absent.
    if (rtn != 0 && found <= 0) {
        keyCount_ = 0;
        foundCount_ = 0;
        return rtn;
    }
    foundCount_ = found;
    const int32_t read = ReadKeyRecords(found);
    // The icon follows the keys whose records were read, so it is visible exactly while the
    // key count is above 0.
    SetIconFromKeyCount();
    return read;
}

void TrayMonitor::RegisterAllKeys(bool showFailures, bool atStart)
{
    int32_t last = 0;
    // KeyCount is read again each round: a removal handled inside an open box changes it.
    for (int i = 0; i < keyCount_ && i < kMaxKeys && !shutDown_; ++i) {
        const int slot = slots_[static_cast<size_t>(i)];
        gateway_->token_reload_all_objects(slot);
        last = effects_->RegisterKeyCerts(slot, config_.appInfo);
        if (showFailures && !atStart && last != 0)
            ShowMessage(window_, QMessageBox::Information,
                        QString::asprintf("注册证书失败，错误码 =%d", static_cast<int>(last)),
                        QMessageBox::Ok);
    }
    if (showFailures && atStart && last != 0)
        ShowMessage(window_, QMessageBox::Information,
                    QString::asprintf("注册证书失败，错误码 = %d", static_cast<int>(last)), QMessageBox::Ok);
}

void TrayMonitor::FindUsbKeyTick()
{
    if (--searchCountdown_ <= 0) {
        TFindUSBKey->stop();
        return;
    }
    if (EnumerateKeys() != 0)
        return;
    if (foundCount_ < expectedKeyCount_)
        return;
    // A key the library lists but whose record cannot be read yet gets the remaining tries; on
    // the last one the keys that answer go ahead without it, so a damaged key beside a healthy
    // one does not keep the healthy one from being registered.
    if (keyCount_ < expectedKeyCount_ && searchCountdown_ > 1)
        return;
    TFindUSBKey->stop();
    ShowBalloon(Tx(TextKey::K_Key_Arrival), false);
    TCheckInit->start();
    if (config_.userConfig.URLOpenMode == 1)
        OpenStartURL(config_.userConfig.URL, config_.userConfig.BrowserMode);
    RegisterAllKeys(true, false);
    // The monitor may have ended inside a box of this tick (session end): nothing more to do.
    if (shutDown_)
        return;
    StartPlugin();
    if (config_.userConfig.CertTips == 1) {
        for (int i = 0; i < keyCount_ && i < kMaxKeys && !shutDown_; ++i)
            ShowExpiryTips(i);
    }
    if (keyCount_ == 1 && !shutDown_)
        TCheckDefaultUPIN->start();
}

void TrayMonitor::StartPlugin()
{
    const QString plugin = config_.appInfo.Plugin;
    if (plugin.isEmpty())
        return;
    // The companion program is a file of the program folder: a name that leads elsewhere (an
    // absolute path, "..", a link out of the folder) starts nothing.
    const QFileInfo file(config_.appFolder + plugin);
    const QString folder = QFileInfo(config_.appFolder).canonicalFilePath();
    const QString target = file.canonicalFilePath();
    if (folder.isEmpty() || target.isEmpty() || !file.isFile() ||
        !target.startsWith(folder + QLatin1Char('/')))
        return;
    effects_->StartProgram(target, {QStringLiteral("http"), QStringLiteral("51235")});
    effects_->StartProgram(target, {QStringLiteral("https"), QStringLiteral("51245")});
}

void TrayMonitor::OpenStartURL(const QString &address, int browserMode)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return;
    // The address decides what gets opened and by which program: only web addresses pass.
    if (!platform::isWebAddress(trimmed)) {
        WriteOpLog(QStringLiteral("OpenStartURL refused: not an http or https address: %1").arg(trimmed));
        return;
    }
    if (browserMode == 0)
        effects_->OpenUrl(trimmed);
    else
        effects_->StartBrowser(trimmed);
}

bool TrayMonitor::IsExpiring(int year, int month, int day, int dayLimit, const QDateTime &now)
{
    const QDate date(year, month, day);
    if (!date.isValid())
        return false;
    const QDateTime midnight(date, QTime(0, 0), Qt::LocalTime);
    const double remaining = static_cast<double>(now.msecsTo(midnight)) / 86400000.0;
    return static_cast<double>(dayLimit) >= remaining;
}

void TrayMonitor::ShowExpiryTips(int key)
{
    if (key < 0 || key >= keyCount_ || key >= kMaxKeys)
        return;
    const int slot = slots_[static_cast<size_t>(key)];
    TKeyInfo &info = keys_[static_cast<size_t>(key)];
    if (gateway_->LoadContainers(slot, info) != 0)
        return;
    // A copy: a removal handled while a tip is open rewrites the key table.
    std::vector<QByteArray> names;
    for (int c = 0; c < info.containerCount && c < TKeyInfo::MaxContainers; ++c)
        names.push_back(info.containerNames[static_cast<size_t>(c)]);
    for (const QByteArray &name : names) {
        for (const int32_t spec : {KeySpecExchange, KeySpecSignature}) {
            if (shutDown_)
                return;
            auto rec = std::make_unique<TKeyCertInfo>();
            if (gateway_->ReadCertInfo(slot, QString::fromUtf8(name), spec, *rec) != 0)
                continue;
            if (config_.userConfig.CertTips != 1 ||
                !IsExpiring(rec->notAfter[0], rec->notAfter[1], rec->notAfter[2], config_.userConfig.CertDay))
                continue;
            ShowMessage(
                window_, QMessageBox::Information,
                QStringLiteral("%1(%2 %3)").arg(rec->subjectName, rec->notAfterText, Tx(TextKey::K_EndTime)),
                QMessageBox::Ok);
        }
    }
}

void TrayMonitor::CheckInitTick()
{
    TCheckInit->stop();
    for (int i = 0; i < keyCount_ && i < kMaxKeys; ++i) {
        if (keys_[static_cast<size_t>(i)].initialised == 0) {
            ShowBalloon(Tx(TextKey::Init_Info), true);
            return;
        }
    }
}

void TrayMonitor::CheckDefaultUPinTick()
{
    TCheckDefaultUPIN->stop();
    dialogs_->CheckDefaultPin();
}

void TrayMonitor::RegCertTick()
{
    TRegCertXE->stop();
    effects_->RemoveKeyCertsFromStore(config_.appInfo.CSPName);
    RegisterAllKeys(false, false);
    effects_->SendCommand(kCommandLoadCert, kManagerClassName);
}

} // namespace monitor
