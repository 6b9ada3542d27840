/*
 * Fills a two-column list with one key's data, read from the token library on each call and turned
 * into text by the formatting helpers. ShowKeyInfo updates the key's record in the model as well
 * as the list, so other pages see the fresh values. An invalid position or a failed information
 * call leaves the rows already shown.
 */
#include "KeyInfoPage.h"

#include "Formatting.h"
#include "ManagerSkfApi.h"
#include "common/gateway/TokenGatewayApi.h"

#include <QAction>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace manager {

namespace {
constexpr int kFirstColumnWidth = 170;
} // namespace

TKeyInfoPage::TKeyInfoPage(const TPageContext &context, QWidget *parent) : TPage(context, "TabSheet1", parent)
{
    AcFindKeyRefresh = MakeAction("AcFindKeyRefresh");
    auto *layout = new QVBoxLayout;
    lv = ReportList("lv", nullptr);
    lv->setColumnWidth(0, kFirstColumnWidth);
    layout->addWidget(lv, 1);
    layout->addLayout(ButtonRow({ActionButton(AcFindKeyRefresh, u'R')}));
    SetContent(layout);
}

void TKeyInfoPage::ApplyTexts()
{
    lv->setHeaderLabels({Tx(TextKey::Main_Form_ListView_Item1), Tx(TextKey::Main_Form_ListView_ITem2)});
    lv->setAccessibleName(Tx(TextKey::K_Info_Base));
    AcFindKeyRefresh->setText(Tx(TextKey::Main_Form_btn_Refresh));
}

void TKeyInfoPage::Clear()
{
    lv->clear();
}

void TKeyInfoPage::ShowKeyInfo(int key)
{
    if (!Keys().Valid(key))
        return;
    TKeyRecord &record = Keys().At(key);
    TKeyInfo &k = record.info;
    // The container list is not part of the information call; keep it across the refresh.
    const TKeyInfo before = k;
    // The call writes straight into the model's record, so a failure puts the saved copy back
    // rather than leaving a partly filled one.
    if (Gateway().token_get_info_ex(record.slot, k) != 0) {
        k = before;
        return;
    }
    // These three fields come from elsewhere; without copying them back, a refresh could lose the
    // key's container list.
    k.containerCount = before.containerCount;
    k.containerNames = before.containerNames;
    k.containersTruncated = before.containersTruncated;

    TKeyPinState &pin = record.userPin;
    Gateway().token_get_pin_state(record.slot, 1, pin);

    lv->clear();
    auto row = [this](TextKey caption, const QString &value) {
        // Passing lv as the parent appends the row and gives the list ownership, so clear()
        // deletes it later.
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
    // The cast keeps sizes of 2 GB and more positive. An unknown size of -1 becomes 4294967295,
    // which FormatSize shows as empty text.
    row(TextKey::K_Info_totalMemory, FormatSize(static_cast<uint32_t>(k.totalStorage)));
    row(TextKey::K_Info_freeMemory, FormatSize(static_cast<uint32_t>(k.freeStorage)));
    // For example, 258 is 1 * 256 + 2 and is shown as 1.02.
    row(TextKey::K_Info_hardwareVer, FormatVersion(k.hardwareVersion));
    row(TextKey::K_Info_firmVer, FormatVersion(k.firmwareVersion));

    if (record.fingerCapable) {
        FingerCounts counts;
        // A non-zero result gives one state row in place of the two counts.
        if (SkfLibrary().ReadUserFingerInfo(counts) != 0) {
            row(TextKey::F_Finger_State, Tx(TextKey::P_SAR_APPLICATION_NOT_EXISTS));
        } else {
            row(TextKey::F_User_Try, QString::number(counts.remainingRetries));
            row(TextKey::F_User_Count, QString::number(counts.enrolledCount));
        }
    }
    FitReportList(lv, kFirstColumnWidth);
    lv->viewport()->update();
}

} // namespace manager
