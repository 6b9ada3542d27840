// The key list: key search, key nodes of the tree, the key information page, the search timer,
// device arrival and removal, and the check for keys that are not initialised.
#include "Formatting.h"
#include "MainForm.h"
#include "ManagerDeps.h"
#include "common/ui/MessageBoxes.h"
#include "StartupTrace.h"
#include "common/ui/WaitWithMessages.h"

#include <QAction>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>

using namespace TokenGateway;

namespace manager {

namespace {

void SetNodeImage(QTreeWidgetItem *node, int image)
{
    node->setIcon(0, TreeIcon(image));
    node->setData(0, Qt::UserRole, image);
}

} // namespace

QTreeWidgetItem *TMainForm::KeyNode(int key) const
{
    QTreeWidgetItem *root = tv->topLevelItem(0);
    if (!root || key < 0 || key >= root->childCount())
        return nullptr;
    return root->child(key);
}

void TMainForm::AddKeySearchError()
{
    QTreeWidgetItem *root = tv->topLevelItem(0);
    auto *error = new QTreeWidgetItem(root, {Tx(TextKey::K_GetKeyInfo_Error)});
    SetNodeImage(error, 14);
}

int TMainForm::KeyDiscovery()
{
    // The search waits with messages running, so a refresh click or a search timer tick can ask
    // for another search meanwhile. Run inside this one, it would rebuild the tree under it and
    // every key would be listed twice; it is answered as not done, so a timer tries again.
    if (searching_)
        return kSearchRunning;
    searching_ = true;
    const auto searchDone = qScopeGuard([this] { searching_ = false; });

    loginState_.fill(LoginNone);
    for (TKeyInfo &k : keys_)
        k = TKeyInfo{};
    // The cached PIN belongs to a login that a search ends.
    cachedPin_.Wipe();
    lv->clear();
    UpdateCertActions();
    QTreeWidgetItem *root = tv->topLevelItem(0);
    {
        // Selecting a node of the old tree while it is emptied must not dispatch to pages.
        const QSignalBlocker block(tv);
        if (tv->currentItem() && tv->currentItem() != root && tv->currentItem()->parent())
            tv->setCurrentItem(root);
        qDeleteAll(root->takeChildren());
    }

    int32_t count = 0;
    int32_t rtn = FindKeys(count);
    keyCount_ = std::clamp<int>(count, 0, kMaxKeys);
    auto fail = [this, root](int32_t result) {
        AddKeySearchError();
        root->setExpanded(true);
        tv->setCurrentItem(root);
        ShowPage(PageKeyInfo);
        TraceStartup("keys", QStringLiteral("count=0 rtn=%1").arg(result));
        return result;
    };
    if (rtn != 0)
        return fail(rtn);
    for (int i = 0; i < keyCount_; ++i) {
        rtn = token_get_info_ex(i, keys_[static_cast<size_t>(i)]);
        if (rtn != 0)
            return fail(rtn);
    }

    fingerCapable_ = false;
    AcFingerlogon->setVisible(false);
    WaitWithMessages(500);
    fingerCapable_ = false;
    fingerVein_ = false;
    QueryFingerCapability(&fingerCapable_, &fingerVein_);

    for (int i = 0; i < keyCount_; ++i) {
        const TKeyInfo &k = keys_[static_cast<size_t>(i)];
        auto *node = new QTreeWidgetItem(root, {Utf8Field(k.label, sizeof(k.label)).trimmed()});
        SetNodeImage(node, fingerCapable_ ? 9 : 0);
        SetNodeImage(new QTreeWidgetItem(node, {Tx(TextKey::Main_Form_btn_SetUPIN)}), 4);
        SetNodeImage(new QTreeWidgetItem(node, {Tx(TextKey::Main_Form_btn_SetKeyName)}), 11);
        SetNodeImage(new QTreeWidgetItem(node, {Tx(TextKey::Main_Form_Groupbox)}), 3);
        if (fingerCapable_)
            SetNodeImage(new QTreeWidgetItem(node, {Tx(TextKey::F_User_Finger)}), fingerVein_ ? 23 : 18);
        SetNodeImage(new QTreeWidgetItem(node, {Tx(TextKey::P_Remoteunlock)}), 22);
    }
    root->setExpanded(true);
    if (QTreeWidgetItem *first = KeyNode(0))
        first->setExpanded(true);

    {
        const QSignalBlocker block(tv);
        tv->setCurrentItem(root);
    }
    currentKey_ = 0;
    for (int i = 0; i < keyCount_; ++i)
        loginState_[static_cast<size_t>(i)] = LoginPresent;
    ShowKeyInfo(0);
    ShowPage(PageKeyInfo);
    TraceStartup("keys", QStringLiteral("count=%1").arg(keyCount_));
    return 0;
}

void TMainForm::ShowKeyInfo(int key)
{
    if (key < 0 || key >= keyCount_)
        return;
    TKeyInfo &k = keys_[static_cast<size_t>(key)];
    // The container list is not part of the information call; keep it across the refresh.
    const TKeyInfo before = k;
    if (token_get_info_ex(key, k) != 0) {
        k = before;
        return;
    }
    k.containerCount = before.containerCount;
    k.containerNames = before.containerNames;
    k.containersTruncated = before.containersTruncated;

    TKeyPinState pin;
    token_get_pin_state(currentKey_, 1, pin);

    lv->clear();
    auto row = [this](TextKey caption, const QString &value) {
        new QTreeWidgetItem(lv, {Tx(caption), value});
    };
    row(TextKey::K_Info_labelName, Utf8Field(k.label, sizeof(k.label)));
    row(TextKey::K_Info_manufacture, TextField(k.manufacturer, sizeof(k.manufacturer)));
    row(TextKey::K_Info_Sn, TextField(k.serialNumber, sizeof(k.serialNumber)));
    row(TextKey::K_Info_maxPinLen, FormatReported(k.maxPinLength));
    row(TextKey::K_Info_minPinLen, FormatReported(k.minPinLength));
    row(TextKey::Admin_label_TryCount, FormatReported(pin.maxRetries));
    row(TextKey::S_KeyTryTime, FormatReported(pin.remainingRetries));
    row(TextKey::S_Key_Dead_State, Tx(pin.locked != 0 ? TextKey::S_Key_Dead_Yes : TextKey::S_Key_Dead_No));
    row(TextKey::K_Info_totalMemory, FormatSize(static_cast<uint32_t>(k.totalStorage)));
    row(TextKey::K_Info_freeMemory, FormatSize(static_cast<uint32_t>(k.freeStorage)));
    row(TextKey::K_Info_hardwareVer, FormatVersion(k.hardwareVersion));
    row(TextKey::K_Info_firmVer, FormatVersion(k.firmwareVersion));

    if (fingerCapable_) {
        FingerCounts counts;
        if (ReadUserFingerInfo(counts) != 0) {
            row(TextKey::F_Finger_State, Tx(TextKey::P_SAR_APPLICATION_NOT_EXISTS));
        } else {
            row(TextKey::F_User_Try, QString::number(counts.remainingRetries));
            row(TextKey::F_User_Count, QString::number(counts.enrolledCount));
        }
    }
    lv->viewport()->update();
}

void TMainForm::OnFindKeyRefresh()
{
    if (KeyDiscovery() == 0)
        TCheckInit->start();
}

void TMainForm::ScheduleSearch(int attempts)
{
    searchAttempts_ = attempts;
    TFindUSBKey->start();
}

void TMainForm::OnFindUSBKeyTick()
{
    --searchAttempts_;
    if (searchAttempts_ <= 0) {
        TFindUSBKey->stop();
        return;
    }
    if (KeyDiscovery() != 0)
        return;
    if (keyCount_ >= expectedKeyCount_) {
        TFindUSBKey->stop();
        TCheckInit->start();
    }
}

bool TMainForm::PidMatches(int pid) const
{
    return PidListContains(pids_, static_cast<uint32_t>(pid));
}

void TMainForm::OnDeviceArrival(int pid)
{
    if (!libraryReady_ || !PidMatches(pid))
        return;
    if (expectedKeyCount_ < 0)
        expectedKeyCount_ = 0;
    ++expectedKeyCount_;
    searchAttempts_ = 5;
    WaitWithMessages(100);
    TFindUSBKey->start();
}

void TMainForm::OnDeviceRemoval(int pid)
{
    if (!libraryReady_ || !PidMatches(pid))
        return;
    --expectedKeyCount_;
    bool allAnswer = keyCount_ > 0;
    for (int i = 0; i < keyCount_ && allAnswer; ++i) {
        // Probe into a scratch record so the listed key's data stays as shown.
        TKeyInfo probe;
        if (token_get_info_ex(i, probe) != 0)
            allAnswer = false;
    }
    if (!allAnswer)
        ScheduleSearch(2);
}

void TMainForm::OnCheckInitTick()
{
    TCheckInit->stop();
    for (int i = 0; i < keyCount_; ++i) {
        if (keys_[static_cast<size_t>(i)].initialised == 0) {
            ShowMessage(Tx(TextKey::Init_Info));
            return;
        }
    }
}

void TMainForm::RefreshFingerState()
{
    // The fingerprint page itself is not built yet; selecting the key's SKF application is the
    // part of the refresh that the login and the key information rows rely on.
    if (currentKey_ >= 0 && currentKey_ < keyCount_)
        SelectSkfApplication(keys_[static_cast<size_t>(currentKey_)]);
}

} // namespace manager
