// RealManagerServices: the manager's services over the platform: the device notifier over the
// platform's device sources, the key's SKF library, the command channel, and the system facts.
#pragma once

#include "ManagerServices.h"

namespace manager {

class RealManagerServices final : public ManagerServices
{
public:
    std::unique_ptr<TUSB> CreateDeviceNotifier() override;
    std::unique_ptr<ManagerSkfApi> CreateSkf() override;
    void ListenForCommands(QObject *owner, std::function<void(const QString &)> handler) override;
    void StartProgram(const QString &path) override;
    QString ProgramVersion() override;
    QString OperatingSystemText() override;
    // Asked once: the answer takes a process start and does not change while the program runs.
    QString BrowserText() override;
    bool ProviderRegistered(const QString &name) override;
    QString LibraryVersion(const QString &path) override;

private:
    bool browserRead_ = false;
    QString browserText_;
};

} // namespace manager
