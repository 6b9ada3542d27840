// Key arrival: the arrival search's outcome, key enumeration, registration, the start address,
// the companion program, expiry tips, the not-initialised hint and re-registration.
#include "TrayMonitor.h"

#include "InstanceNames.h"
#include "InterfaceTexts.h"
#include "MonitorEffects.h"
#include "MonitorShell.h"
#include "MonitorTexts.h"
#include "OpLog.h"
#include "Shell.h"
#include "common/ui/MessageBoxes.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <vector>

namespace monitor {

void TrayMonitor::ArrivalHandler(int pid)
{
    tracker_->DeviceArrived(pid);
}

int32_t TrayMonitor::EnumerateKeys()
{
    const KeySearchResult found = tracker_->Search();
    if (found.rtn == kSearchRunning)
        return found.rtn;
    // A failed search leaves the icon as it was; otherwise the icon follows the keys whose
    // records were read, so it is visible exactly while the key count is above 0.
    if (found.rtn == 0 || found.found > 0)
        SetIconFromKeyCount();
    // A key that went while no removal check was coming (its removal notification was lost)
    // still gets one.
    if (!tracker_->Gone().isEmpty() && !TCCIDRemove->isActive())
        TCCIDRemove->start();
    return found.rtn;
}

void TrayMonitor::SayKeysLeftOut(int count)
{
    ShowBalloon(KeysLeftOutText(count, kMaxKeys), false);
}

void TrayMonitor::RegisterAllKeys(bool showFailures, bool atStart)
{
    int32_t last = 0;
    QString lastSerial;
    // KeyCount is read again each round: a removal handled inside an open box changes it.
    for (int i = 0; i < KeyCount() && !shutDown_; ++i) {
        const TrackedKey key = tracker_->At(i);
        gateway_->token_reload_all_objects(key.slot);
        last = effects_->RegisterKeyCerts(key.slot, config_.appInfo);
        lastSerial = QString::fromLatin1(key.Serial());
        if (showFailures && !atStart && last != 0 && !shutDown_)
            ShowRegisterFailure(lastSerial, RegisterFailedText(last, false));
    }
    // The session may have ended meanwhile (a signal handled while registering): no box then.
    if (showFailures && atStart && last != 0 && !shutDown_)
        ShowRegisterFailure(lastSerial, RegisterFailedText(last, true));
}

void TrayMonitor::ShowRegisterFailure(const QString &serial, const QString &text)
{
    // The box is about its key: it closes when the key goes, or when a later try registers it.
    failureBoxes_.insert(serial, text);
    ShowKeyMessage(window_, serial, QMessageBox::Information, text, QMessageBox::Ok);
    if (failureBoxes_.value(serial) == text && !MessageBoxes::openBoxTexts().contains(text))
        failureBoxes_.remove(serial);
}

void TrayMonitor::RegisteredLater(const QString &serial)
{
    const auto it = failureBoxes_.constFind(serial);
    if (it == failureBoxes_.constEnd())
        return;
    const QString text = it.value();
    failureBoxes_.erase(it);
    MessageBoxes::closeBoxesAbout(serial, text);
}

void TrayMonitor::ArrivalSearchDone()
{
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
        for (int i = 0; i < KeyCount() && !shutDown_; ++i)
            ShowExpiryTips(i);
    }
    // The default-PIN question comes after the tips, as it would after boxes that wait.
    checkPinAfterTips_ = true;
    if (!tipOpen_)
        ShowNextExpiryTip();
}

void TrayMonitor::AfterExpiryTips()
{
    if (!checkPinAfterTips_)
        return;
    checkPinAfterTips_ = false;
    if (KeyCount() == 1 && !shutDown_)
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

namespace {

// Whether a certificate's end date (local midnight, as the expiry check counts) has passed.
bool HasEnded(int year, int month, int day)
{
    const QDate date(year, month, day);
    return date.isValid() && QDateTime(date, QTime(0, 0), Qt::LocalTime) <= QDateTime::currentDateTime();
}

} // namespace

void TrayMonitor::ShowExpiryTips(int key)
{
    if (!tracker_->Valid(key))
        return;
    // A copy: a removal handled while a tip is open rewrites the key table.
    TrackedKey tracked = tracker_->At(key);
    const int slot = tracked.slot;
    const QString serial = QString::fromLatin1(tracked.Serial());
    if (gateway_->LoadContainers(slot, tracked.info) != 0)
        return;
    std::vector<QByteArray> names;
    for (int c = 0; c < tracked.info.containerCount && c < TKeyInfo::MaxContainers; ++c)
        names.push_back(tracked.info.containerNames[static_cast<size_t>(c)]);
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
            ExpiryTip tip{serial, rec->subjectName, rec->notAfterText,
                          HasEnded(rec->notAfter[0], rec->notAfter[1], rec->notAfter[2])};
            // The same tip about the same key is queued or open once.
            if (!tips_.contains(tip) && !(tipOpen_ && openTip_ == tip))
                tips_.append(std::move(tip));
        }
    }
    if (!tipOpen_)
        ShowNextExpiryTip();
}

QString TrayMonitor::ExpiryTip::Text() const
{
    return ExpiryTipText(subject, endDate, past, Tx(TextKey::K_EndTime));
}

void TrayMonitor::ShowNextExpiryTip()
{
    while (!tips_.isEmpty() && !shutDown_) {
        const ExpiryTip tip = tips_.takeFirst();
        // A key that went meanwhile gets no more tips.
        bool present = false;
        for (const TrackedKey &key : tracker_->Keys())
            present = present || QString::fromLatin1(key.Serial()) == tip.serial;
        if (!present)
            continue;
        tipOpen_ = true;
        openTip_ = tip;
        const QPointer<TrayMonitor> self(this);
        const bool shown = ShowKeyMessageWithoutWaiting(
            window_, tip.serial, QMessageBox::Information, tip.Text(),
            [self] {
                if (!self)
                    return;
                self->tipOpen_ = false;
                self->ShowNextExpiryTip();
            },
            [tip](QMessageBox &box) { box.setText(tip.Text()); }, true);
        if (shown)
            return;
        tipOpen_ = false;
    }
    if (shutDown_)
        tips_.clear();
    if (!tipOpen_)
        AfterExpiryTips();
}

void TrayMonitor::CheckInitTick()
{
    TCheckInit->stop();
    for (int i = 0; i < KeyCount(); ++i) {
        if (tracker_->At(i).info.initialised == 0) {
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
