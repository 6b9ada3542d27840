/*
 * Answers the manager's requests to the outside world by passing them to the platform functions
 * and by creating the device notifier and the SKF object, which the caller then owns. Most answers
 * are fetched anew on each call; the browser text is kept after the first one.
 */
#include "RealManagerServices.h"

#include "Browser.h"
#include "Commands.h"
#include "InstanceNames.h"
#include "Pkcs11Facts.h"
#include "RealManagerSkf.h"
#include "Shell.h"
#include "SystemFacts.h"
#include "TUSB.h"
#include "common/certreg/StoreRemoval.h"

#include <QCoreApplication>

namespace manager {

std::unique_ptr<TUSB> RealManagerServices::CreateDeviceNotifier()
{
    return std::make_unique<TUSB>();
}

std::unique_ptr<ManagerSkfApi> RealManagerServices::CreateSkf()
{
    return std::make_unique<RealManagerSkf>();
}

void RealManagerServices::ListenForCommands(QObject *owner, std::function<void(const QString &)> handler)
{
    // The receiver is handed the owner and is not kept here. Each callback holds its own copy of
    // the handler, so it stays usable after this method returns. Both commands are registered
    // before listening starts, so neither can arrive without a callback.
    auto *receiver = new TCommandReceiver(kManagerClassName, TCommandMatch::Exact, owner);
    receiver->On(kCommandClose, [handler] { handler(kCommandClose); });
    receiver->On(kCommandLoadCert, [handler] { handler(kCommandLoadCert); });
    receiver->Listen();
}

void RealManagerServices::StartProgram(const QString &path)
{
    platform::startDetached(path);
}

QString RealManagerServices::ProgramVersion()
{
    return platform::programFileVersion();
}

QString RealManagerServices::OperatingSystemText()
{
    return platform::operatingSystemName();
}

QString RealManagerServices::BrowserText()
{
    // A separate flag marks the text as read, so an empty answer is remembered too and not asked
    // for again. Trimming drops the joining space when the name or the version is empty.
    if (!browserRead_) {
        const platform::BrowserInfo browser = platform::defaultBrowser();
        browserText_ = (browser.name + QLatin1Char(' ') + browser.version).trimmed();
        browserRead_ = true;
    }
    return browserText_;
}

bool RealManagerServices::ProviderRegistered(const QString &name)
{
    // Registered for p11-kit programs, or loaded by the user's NSS database (registration adds it).
    return platform::isP11KitModuleRegistered(name) || ProviderModuleInNssDb(name);
}

QString RealManagerServices::LibraryVersion(const QString &path)
{
    return path.isEmpty() ? QString()
                          : platform::libraryVersion(path, QCoreApplication::applicationDirPath());
}

} // namespace manager
