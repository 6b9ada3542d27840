// ManagerServices: what the key manager needs from outside itself: the device notifier, its SKF
// library, the commands from the monitor, starting programs, and the facts the window and the
// system page show. The program uses RealManagerServices; tests pass TestManagerServices
// (tests/support), which records what was asked and answers with set values.
#pragma once

#include "ManagerSkfApi.h"

#include <QString>
#include <functional>
#include <memory>

class QObject;
class TUSB;

namespace manager {

// Intervals of the window's timers and of its blocking waits, in milliseconds.
struct ManagerIntervals
{
    int closeProject = 500; // TCloseProject
    int setFocusUPin = 100; // TSetFocusUPIN
    int checkInit = 400;    // TCheckInit
    int findUsbKey = 1000;  // TFindUSBKey, repeating
    int firstShowing = 300; // wait before the token library start of the first showing
    int sensorLookup = 500; // wait before the sensor lookup of a key search
    int arrivalWait = 100;  // wait in the arrival handler
};

class ManagerServices
{
public:
    virtual ~ManagerServices() = default;

    // The device notifier: USB key arrival and removal with the product id.
    virtual std::unique_ptr<TUSB> CreateDeviceNotifier() = 0;
    // A new SKF library binding; the window owns it.
    virtual std::unique_ptr<ManagerSkfApi> CreateSkf() = 0;
    // Commands sent to the manager's window class ("CLOSE", "LoadCert") reach handler, as long
    // as owner lives.
    virtual void ListenForCommands(QObject *owner, std::function<void(const QString &)> handler) = 0;
    // Starts a program of the application folder, detached, without arguments.
    virtual void StartProgram(const QString &path) = 0;
    // Version of the program as four decimal numbers joined by ".".
    virtual QString ProgramVersion() = 0;
    // System check values.
    virtual QString OperatingSystemText() = 0;
    // The default browser's name and version.
    virtual QString BrowserText() = 0;
    virtual bool ProviderRegistered(const QString &name) = 0;
    virtual QString LibraryVersion(const QString &path) = 0;
};

} // namespace manager
