#include "MonitorEffects.h"

#include "Commands.h"
#include "Shell.h"
#include "common/certconsent/RootConsent.h"
#include "common/certreg/KeyRegistration.h"
#include "common/certreg/OpenProfileFollower.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <csignal>

namespace monitor {

RealMonitorEffects::RealMonitorEffects(const TAPPInfo &appInfo, TokenGatewayApi &gateway)
    : registration_(std::make_unique<KeyRegistration>(gateway)),
      consent_(std::make_unique<RootConsentStep>(*registration_))
{
    const CertRegistrationOptions options = RegistrationOptionsFor(appInfo);
    openProfiles_ = std::make_unique<OpenProfileFollower>(options.cspName, options.moduleLibrary);
    QTimer::singleShot(0, openProfiles_.get(), [this] { openProfiles_->update(); });
}

RealMonitorEffects::~RealMonitorEffects() = default;

bool RealMonitorEffects::StartProgram(const QString &path, const QStringList &arguments)
{
    return platform::startDetached(path, arguments, QFileInfo(path).absolutePath());
}

bool RealMonitorEffects::OpenUrl(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    return platform::isWebAddress(url) && platform::openUrl(url);
}

bool RealMonitorEffects::StartBrowser(const QString &address)
{
    return platform::startBrowser(QStringLiteral("x-www-browser"), QUrl(address, QUrl::TolerantMode));
}

int RealMonitorEffects::EndProcesses(const QString &name, bool forced)
{
    return platform::signalProcessesByName(name, forced ? SIGKILL : SIGTERM);
}

// Linux keeps no system-wide SSL session cache: every TLS library caches sessions inside its own
// process, and those go with the browser that CloseAPP ends. Nothing to empty.
void RealMonitorEffects::EmptySslSessionCache() {}

// Linux has no shared URL cache whose header counter would tell browsers to drop cached pages;
// each browser keeps its own cache. Nothing to raise.
void RealMonitorEffects::RaiseUrlCacheCounter() {}

void RealMonitorEffects::SendCommand(const QString &text, const QString &className)
{
    ::SendCommand(text, className);
}

int32_t RealMonitorEffects::RegisterKeyCerts(int32_t slot, const TAPPInfo &appInfo)
{
    const CertRegistrationOptions options = RegistrationOptionsFor(appInfo);
    const int32_t result = registration_->registerKey(slot, options);
    openProfiles_->update();
    // A database another program holds locked, or one that is read-only for a while, is tried
    // again, silently, while the key stays.
    if (result != 0)
        registration_->retryWhilePlugged(slot, options, [this](const QString &serial) {
            if (registeredLater_)
                registeredLater_(serial);
        });
    // Roots the registration left waiting for the user's answer are asked about once the current
    // step is over, so the question never holds up the key's own certificates, the balloons or
    // the rest of the arrival handling. A call while the question is open returns at once.
    QTimer::singleShot(0, consent_.get(), [this] { consent_->ask(nullptr); });
    return result;
}

int32_t RealMonitorEffects::RemoveKeyCerts(const QString &cspName, const QString &keySerial)
{
    const int32_t result = registration_->removeKey(cspName, keySerial);
    openProfiles_->update();
    return result;
}

int32_t RealMonitorEffects::RemoveKeyCertsFromStore(const QString &cspName)
{
    const int32_t result = registration_->removeProvider(cspName);
    openProfiles_->update();
    return result;
}

void RealMonitorEffects::OnRegisteredLater(std::function<void(const QString &serial)> registered)
{
    registeredLater_ = std::move(registered);
}

void RealMonitorEffects::CleanStoresAtStart(const TAPPInfo &appInfo, const QStringList &pluggedSerials)
{
    registration_->cleanAtStart(RegistrationOptionsFor(appInfo), pluggedSerials);
}

} // namespace monitor
