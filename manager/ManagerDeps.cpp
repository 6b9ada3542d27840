/*
 * Forwards the manager's calls to the device notifier, the shared SKF binding, the pictures, the
 * platform helpers and the instance guard. The SKF functions work on one binding, reached through
 * Skf(), so they share its device tables and its current application. Selecting a key's
 * application therefore comes before reading counters, checking the PIN or clearing the security
 * state, which take no key and act on whatever is current. The closing functions connect a window
 * to commands and raise requests from other processes.
 */
#include "ManagerDeps.h"

#include "Browser.h"
#include "Commands.h"
#include "InstanceGuard.h"
#include "InstanceNames.h"
#include "MainForm.h"
#include "Pkcs11Facts.h"
#include "Shell.h"
#include "SkfBinding.h"
#include "SystemFacts.h"
#include "TUSB.h"
#include "TreeIcons.h"
#include "WindowRaise.h"
#include "common/certreg/CertRegistration.h"
#include <cstring>
#include <string.h>

#include <QApplication>
#include <QStyle>

namespace manager {

std::unique_ptr<TUSB> CreateDeviceNotifier(QObject *owner, std::function<void(int)> arrival,
                                           std::function<void(int)> removal)
{
    auto usb = std::make_unique<TUSB>();
    // With owner as the connection's context, the handlers stop being called once owner is
    // destroyed, even if the notifier lives on.
    QObject::connect(usb.get(), &TUSB::DeviceArrival, owner, [arrival](int pid) { arrival(pid); });
    QObject::connect(usb.get(), &TUSB::DeviceRemoval, owner, [removal](int pid) { removal(pid); });
    return usb;
}

void LoadSkfLibrary(const QString &path)
{
    Skf().Load(path);
}

void SetFingerStateHook(std::function<void()> hook)
{
    // The hook stays in the shared binding until replaced, so whatever it captures must stay valid
    // that long.
    Skf().RefreshFingerState = std::move(hook);
}

std::vector<FingerCapability> QueryFingerCapabilities(const std::vector<QByteArray> &serials)
{
    // Sized up front so that result k belongs to serial k; entries skipped below keep both flags
    // false.
    std::vector<FingerCapability> caps(serials.size());
    TSkfBinding &skf = Skf();
    if (skf.SkfRefreshWithSerials() != 0)
        return caps;
    for (size_t k = 0; k < serials.size(); ++k) {
        int device = 0;
        for (ULONG i = 0; i < skf.GMInfo.count; ++i) {
            // There is no break, so the last match wins: with matches at 1 and 3, device 3 is
            // asked. An empty serial matches nothing and leaves device 0.
            if (!serials[k].isEmpty() && skf.GMInfo.names[i].left(16) == serials[k].left(16))
                device = static_cast<int>(i);
        }
        // A failed query is a plain key: its status must not be read as a capability code.
        ULONG capability = 0;
        if (skf.MKF_GetDeviceCaps(device, &capability) != 0)
            continue;
        // For example, 1 gives no sensor, 2 gives fingerprint only, and 5 sets both flags.
        caps[k].fingerprint = capability > 1;
        caps[k].fingerVein = capability == 5;
    }
    return caps;
}

void *SelectSkfApplication(const TKeyInfo &key)
{
    // strnlen bounds the read to the array, so a serial number that fills it without a terminating
    // zero is still read correctly.
    Skf().SkfSelectApplication(QByteArray(
        key.serialNumber, static_cast<qsizetype>(strnlen(key.serialNumber, sizeof(key.serialNumber)))));
    return Skf().CurrentApplication;
}

uint32_t ReadUserFingerInfo(FingerCounts &counts)
{
    TSkfFingerInfo info;
    const ULONG rtn = Skf().SkfGetFingerInfo(Skf().CurrentApplication, 1, info);
    // On failure counts keeps the caller's values, so the status must be looked at first.
    if (rtn == 0) {
        counts.remainingRetries = static_cast<int>(info.counters[3]);
        counts.enrolledCount = static_cast<int>(info.enrolledCount);
    }
    return rtn;
}

void SkfVerifyUserPin(const char *pin)
{
    ULONG retries = 0;
    QByteArray bytes(pin);
    Skf().SKF_VerifyPIN(Skf().CurrentApplication, 1, bytes, &retries);
    // Wipes the local copy of the PIN; unlike a plain memset before destruction, explicit_bzero is
    // not optimised away.
    explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
}

void SkfClearSecureState()
{
    Skf().SKF_ClearSecureState(Skf().CurrentApplication);
}

QIcon AppIcon()
{
    return art::applicationIcon();
}

QIcon TreeIcon(int index)
{
    return art::treeIcon(index);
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
        // Trimming drops the joining space when the name or version is empty.
        text = (browser.name + QLatin1Char(' ') + browser.version).trimmed();
        read = true;
    }
    return text;
}

bool ProviderRegistered(const QString &name)
{
    // Registered for p11-kit programs, or loaded by the user's NSS database (registration adds it).
    return platform::isP11KitModuleRegistered(name) || ProviderModuleInNssDb(name);
}

QString LibraryVersion(const QString &path)
{
    return path.isEmpty() ? QString()
                          : platform::libraryVersion(path, QCoreApplication::applicationDirPath());
}

} // namespace manager

namespace manager {

void InstallCommandReceiver(TMainForm &window)
{
    auto *receiver = new TCommandReceiver(kManagerClassName, TCommandMatch::Exact, &window);
    // Both handlers are registered before Listen, so no command arrives without one. They hold the
    // window by reference.
    receiver->On(kCommandClose, [&window] { window.HandleCommand(kCommandClose); });
    receiver->On(kCommandLoadCert, [&window] { window.HandleCommand(kCommandLoadCert); });
    receiver->Listen();
}

std::unique_ptr<TInstanceGuard> OpenInstanceGuard()
{
    return std::make_unique<TInstanceGuard>(kManagerGuardName);
}

bool AnotherInstanceRuns(TInstanceGuard &guard)
{
    return guard.CheckInstance(TInstanceRole::Manager);
}

void BringForwardOnRequest(TInstanceGuard &guard, QWidget &window)
{
    QObject::connect(&guard, &TInstanceGuard::RaiseRequested, &window,
                     [&window] { RestoreAndRaise(&window); });
}

} // namespace manager
