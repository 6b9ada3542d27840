/*
 * Shows a two-column table of system facts that is rebuilt on request. FillSystemInfo asks the
 * services for the values first, then empties the list, adds one row per value and fits the
 * columns last. ApplyTexts sets only the headers and the accessible name, so row captions change
 * language at the next fill.
 */
#include "SystemPage.h"

#include "ManagerServices.h"

#include <QApplication>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace manager {

namespace {
constexpr int kFirstColumnWidth = 150;
} // namespace

TSystemPage::TSystemPage(const TPageContext &context, QWidget *parent) : TPage(context, "TabSheet6", parent)
{
    auto *layout = new QVBoxLayout;
    LVSystemInfo = ReportList("LVSystemInfo", nullptr);
    LVSystemInfo->setColumnWidth(0, kFirstColumnWidth);
    LVSystemInfo->setColumnWidth(1, 240);
    LVSystemInfo->setWordWrap(false);
    layout->addWidget(LVSystemInfo, 1);
    SetContent(layout);
}

void TSystemPage::ApplyTexts()
{
    LVSystemInfo->setHeaderLabels({Tx(TextKey::CheckSys_Form_lv_Item1), Tx(TextKey::CheckSys_Form_lv_Item2)});
    LVSystemInfo->setAccessibleName(Tx(TextKey::Main_Form_PopupMenu_CheceSystem));
}

void TSystemPage::FillSystemInfo()
{
    // Override cursors are stacked, so this one needs the matching restore below; a return in
    // between would leave the wait cursor on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const TAPPInfo &info = Config().appInfo;
    const QString os = Services().OperatingSystemText();
    const QString browser = Services().BrowserText();
    const bool registered = Services().ProviderRegistered(info.CSPName);
    const QString cspVersion = Services().LibraryVersion(info.CSPLib);
    const QString p11Version = Services().LibraryVersion(info.PKCS11Lib);
    QApplication::restoreOverrideCursor();

    LVSystemInfo->clear();
    auto row = [this](TextKey caption, const QString &value) {
        // The item adds itself to the list, which owns it and deletes it at the next clear().
        auto *item = new QTreeWidgetItem(LVSystemInfo, {Tx(caption), value});
        // Word wrap is off, so a long value may be cut in its column; the tooltip carries it in
        // full.
        item->setToolTip(1, value);
    };
    row(TextKey::S_System_Ver, os);
    row(TextKey::S_IE_Ver, browser);
    row(TextKey::S_CSP_State, Tx(registered ? TextKey::S_CSP_Install : TextKey::S_CSP_NullInstall));
    row(TextKey::S_CSP_Ver, cspVersion);
    row(TextKey::S_PKCS11_Ver, p11Version);
    FitReportList(LVSystemInfo, kFirstColumnWidth);
}

} // namespace manager
