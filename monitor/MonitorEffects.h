// MonitorEffects: what the tray monitor does outside itself: starting programs and web
// addresses, ending programs, clearing caches, commands to the manager and the certificate store.
// The program uses RealMonitorEffects; logic tests record the calls with a fake.
#pragma once

#include "APPInfoAPI.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

class KeyRegistration;
class OpenProfileFollower;
class RootConsentStep;
class TokenGatewayApi;

namespace monitor {

class MonitorEffects
{
public:
    virtual ~MonitorEffects() = default;

    // Starts the program file detached, hidden, with the arguments as a list (never a shell).
    virtual bool StartProgram(const QString &path, const QStringList &arguments) = 0;
    // Browser mode 0: the desktop's default handler opens the address.
    virtual bool OpenUrl(const QString &address) = 0;
    // Any other browser mode: the browser program gets the address as its one argument.
    virtual bool StartBrowser(const QString &address) = 0;
    // Ends the current user's processes whose name is exactly name: forced (SIGKILL) or asked
    // (SIGTERM). Returns how many were signalled.
    virtual int EndProcesses(const QString &name, bool forced) = 0;
    // The two cache calls of the clean-up after the last key is gone.
    virtual void EmptySslSessionCache() = 0;
    virtual void RaiseUrlCacheCounter() = 0;
    // Sends a text command to the window class; dropped when nothing receives it.
    virtual void SendCommand(const QString &text, const QString &className) = 0;
    // Certificate registration of one key (slot index), removal of one key's certificates (by
    // serial number, a pulled key) and removal of every certificate bound to the provider.
    virtual int32_t RegisterKeyCerts(int32_t slot, const TAPPInfo &appInfo) = 0;
    virtual int32_t RemoveKeyCerts(const QString &cspName, const QString &keySerial) = 0;
    virtual int32_t RemoveKeyCertsFromStore(const QString &cspName) = 0;
    // At start, before the plugged keys are registered: takes from the stores what an earlier run
    // left for keys that are not plugged now (serial numbers of the plugged keys), and the
    // provider's module entry whose library is gone.
    virtual void CleanStoresAtStart(const TAPPInfo &, const QStringList &) {}
    // A failed registration whose cause may pass (a database locked or read-only for a while) is
    // tried again later while the key stays plugged; `registered` gets the key's serial number
    // when such a later try registers it.
    virtual void OnRegisteredLater(std::function<void(const QString &serial)> registered)
    {
        (void)registered;
    }
};

class RealMonitorEffects : public MonitorEffects
{
public:
    // Finishes, once the event loop runs, the Firefox profiles an earlier run left waiting, for
    // the provider and module library of the application information. Registration reaches the
    // keys through `gateway`, which must outlive this object.
    RealMonitorEffects(const TAPPInfo &appInfo, TokenGatewayApi &gateway);
    ~RealMonitorEffects() override;

    bool StartProgram(const QString &path, const QStringList &arguments) override;
    bool OpenUrl(const QString &address) override;
    bool StartBrowser(const QString &address) override;
    int EndProcesses(const QString &name, bool forced) override;
    void EmptySslSessionCache() override;
    void RaiseUrlCacheCounter() override;
    void SendCommand(const QString &text, const QString &className) override;
    int32_t RegisterKeyCerts(int32_t slot, const TAPPInfo &appInfo) override;
    int32_t RemoveKeyCerts(const QString &cspName, const QString &keySerial) override;
    int32_t RemoveKeyCertsFromStore(const QString &cspName) override;
    void CleanStoresAtStart(const TAPPInfo &appInfo, const QStringList &pluggedSerials) override;
    void OnRegisteredLater(std::function<void(const QString &serial)> registered) override;

private:
    // The registration, its tries after a failure that may pass and its queue of roots for the
    // user's consent; the question step asks about that queue.
    std::unique_ptr<KeyRegistration> registration_;
    std::unique_ptr<RootConsentStep> consent_;
    // Firefox profiles that were open during a registration or removal follow once Firefox quits.
    std::unique_ptr<OpenProfileFollower> openProfiles_;
    std::function<void(const QString &)> registeredLater_;
};

} // namespace monitor
