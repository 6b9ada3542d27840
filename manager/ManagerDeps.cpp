#include "ManagerDeps.h"

#include "Browser.h"
#include "Pkcs11Facts.h"
#include "Shell.h"
#include "SystemFacts.h"
#include "TUSB.h"

#include <QApplication>
#include <QStyle>

namespace manager {

std::unique_ptr<TUSB> CreateDeviceNotifier(QObject *owner, std::function<void(int)> arrival,
                                           std::function<void(int)> removal)
{
    auto usb = std::make_unique<TUSB>();
    QObject::connect(usb.get(), &TUSB::DeviceArrival, owner, [arrival](int pid) { arrival(pid); });
    QObject::connect(usb.get(), &TUSB::DeviceRemoval, owner, [removal](int pid) { removal(pid); });
    return usb;
}

void LoadSkfLibrary(const QString &) {}

void QueryFingerCapability(bool *fingerprint, bool *fingerVein)
{
    *fingerprint = false;
    *fingerVein = false;
}

void SelectSkfApplication(const TKeyInfo &) {}

uint32_t ReadUserFingerInfo(FingerCounts &)
{
    return 0x0EEEEEEE;
}

void SkfVerifyUserPin(const char *) {}

void SkfClearSecureState() {}

QIcon AppIcon()
{
    return QIcon();
}

QIcon TreeIcon(int index)
{
    QStyle *style = QApplication::style();
    switch (index) {
    case 0:
        return style->standardIcon(QStyle::SP_DriveHDIcon);
    case 1:
    case 2:
        return style->standardIcon(QStyle::SP_DirIcon);
    case 5:
        return style->standardIcon(QStyle::SP_ComputerIcon);
    default:
        return style->standardIcon(QStyle::SP_FileIcon);
    }
}

void StartProgram(const QString &path)
{
    platform::startDetached(path);
}

QString ProgramVersion()
{
    return platform::programFileVersion();
}

QString OperatingSystemText()
{
    return platform::operatingSystemName();
}

QString BrowserText()
{
    // Asking the browser for its version takes a process start; the answer does not change while
    // the program runs.
    static bool read = false;
    static QString text;
    if (!read) {
        const platform::BrowserInfo browser = platform::defaultBrowser();
        text = (browser.name + QLatin1Char(' ') + browser.version).trimmed();
        read = true;
    }
    return text;
}

bool ProviderRegistered(const QString &name)
{
    return platform::isP11KitModuleRegistered(name);
}

QString LibraryVersion(const QString &path)
{
    return path.isEmpty() ? QString()
                          : platform::libraryVersion(path, QCoreApplication::applicationDirPath());
}

void ReleaseTokenLibrary()
{
    TokenGateway::uninit_pkcs11();
}

} // namespace manager

namespace manager {
bool AnotherInstanceRuns()
{
    return false;
}
void InstallCommandReceiver(TMainForm &) {}
} // namespace manager
