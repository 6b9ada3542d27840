// The system check page: operating system, default browser, registration of the token's
// PKCS#11 provider with p11-kit and the versions of the configured libraries.
#include "MainForm.h"
#include "ManagerDeps.h"

#include <QApplication>
#include <QTreeWidget>

namespace manager {

void TMainForm::FillSystemInfo()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const TAPPInfo &info = config_.appInfo;
    const QString os = OperatingSystemText();
    const QString browser = BrowserText();
    const bool registered = ProviderRegistered(info.CSPName);
    const QString cspVersion = LibraryVersion(info.CSPLib);
    const QString p11Version = LibraryVersion(info.PKCS11Lib);
    QApplication::restoreOverrideCursor();

    LVSystemInfo->clear();
    auto row = [this](TextKey caption, const QString &value) {
        auto *item = new QTreeWidgetItem(LVSystemInfo, {Tx(caption), value});
        item->setToolTip(1, value);
    };
    row(TextKey::S_System_Ver, os);
    row(TextKey::S_IE_Ver, browser);
    row(TextKey::S_CSP_State, Tx(registered ? TextKey::S_CSP_Install : TextKey::S_CSP_NullInstall));
    row(TextKey::S_CSP_Ver, cspVersion);
    row(TextKey::S_PKCS11_Ver, p11Version);
}

} // namespace manager
