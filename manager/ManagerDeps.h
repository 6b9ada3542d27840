// The manager's small bridge to the shared modules: device events, the SKF binding, pictures,
// the shell and system facts. The pages call these instead of reaching into each module, so a
// module's interface shows up in one place of the manager.
#pragma once

#include "common/gateway/TokenGateway.h"

#include <QIcon>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QObject;
class QWidget;
class TUSB;

namespace manager {

// USB key arrival and removal, delivered on the user-interface thread with the product id.
std::unique_ptr<TUSB> CreateDeviceNotifier(QObject *owner, std::function<void(int)> arrival,
                                           std::function<void(int)> removal);

// SKF library: loaded once by path; failures are not reported.
void LoadSkfLibrary(const QString &path);
// The "refresh the fingerprint state" step of the SKF refresh.
void SetFingerStateHook(std::function<void()> hook);
// The sensor of each key (by serial number): the SKF device tables are rebuilt, and each key's
// own device (the one whose serial number matches the key's in its first 16 characters, the last
// such; device 0 when none matches) is asked. A failed refresh or query gives no sensor.
struct FingerCapability
{
    bool fingerprint = false;
    bool fingerVein = false;
};
std::vector<FingerCapability> QueryFingerCapabilities(const std::vector<QByteArray> &serials);
// Makes the SKF application of the device with the key's serial number the current one and
// returns it (null while none was ever selected).
void *SelectSkfApplication(const TKeyInfo &key);
struct FingerCounts
{
    int remainingRetries = 0;
    int enrolledCount = 0;
};
// Fingerprint counters of the user on the current application; 0 or the SKF status.
uint32_t ReadUserFingerInfo(FingerCounts &counts);
// SKF PIN check of the user on the current application after a login; result not shown.
void SkfVerifyUserPin(const char *pin);
// Clears the SKF security state of the current application at logout.
void SkfClearSecureState();

// Pictures.
QIcon AppIcon();
QIcon TreeIcon(int index);

// Starts a program of the application folder, detached, without arguments.
void StartProgram(const QString &path);

// Version of the program as four decimal numbers joined by ".".
QString ProgramVersion();

// System check values.
QString OperatingSystemText();
QString BrowserText(); // default browser's name and version; cached after the first query
bool ProviderRegistered(const QString &name);
QString LibraryVersion(const QString &path);

} // namespace manager

class TInstanceGuard;

namespace manager {
class TMainForm;
// Single instance: the guard is opened first; the check claims it or, when another manager runs,
// asks that one to come forward and returns true.
std::unique_ptr<TInstanceGuard> OpenInstanceGuard();
bool AnotherInstanceRuns(TInstanceGuard &guard);
// A later start's request to come forward restores and raises the window.
void BringForwardOnRequest(TInstanceGuard &guard, QWidget &window);
// Commands sent to the manager's window class ("CLOSE", "LoadCert") reach the window.
void InstallCommandReceiver(TMainForm &window);
} // namespace manager
