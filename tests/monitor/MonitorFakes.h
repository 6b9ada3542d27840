// Fakes for the monitor's logic tests beside the shared fake gateway: a tray that records what
// it shows, outside effects that record every call, and dialogs that count the calls.
#pragma once

#include "FakeTokenGateway.h"
#include "MonitorDialogs.h"
#include "MonitorEffects.h"
#include "MonitorShell.h"

#include <QMenu>
#include <QSet>
#include <QStringList>
#include <functional>
#include <map>
#include <vector>

namespace fakes {

// The keys and certificates of the shared fake gateway.
using FakeKey = FakeTokenGateway::Key;
using FakeCert = FakeTokenGateway::Cert;

struct Balloon
{
    QString text;
    monitor::BalloonIcon icon;
    int msecs;
    bool iconVisible; // the tray icon's state when the balloon came
};

class FakeShell : public monitor::MonitorShell
{
public:
    bool visible = false;
    QString toolTip;
    QMenu *menu = nullptr;
    std::vector<Balloon> balloons;

    void SetIcon(const QIcon &) override {}
    void SetToolTip(const QString &text) override { toolTip = text; }
    void SetIconVisible(bool v) override { visible = v; }
    bool IconVisible() const override { return visible; }
    void SetMenu(QMenu *m) override { menu = m; }
    void ShowBalloon(const QString &text, monitor::BalloonIcon icon, int msecs) override
    {
        balloons.push_back({text, icon, msecs, visible});
    }
    QStringList Texts() const
    {
        QStringList t;
        for (const Balloon &b : balloons)
            t << b.text;
        return t;
    }
};

// Records every call as one line; registration answers from registerResults (by slot), or 0.
// With a gateway, it also keeps the store's content: the serial numbers of the keys whose
// certificates are registered (the key at the slot when it was registered).
class RecordingEffects : public monitor::MonitorEffects
{
public:
    QStringList calls;
    std::map<int32_t, int32_t> registerResults;
    const FakeTokenGateway *gateway = nullptr;
    QSet<QString> registered;

    bool StartProgram(const QString &path, const QStringList &args) override
    {
        calls << QStringLiteral("start %1 %2").arg(path, args.join(QLatin1Char(' ')));
        return true;
    }
    bool OpenUrl(const QString &address) override
    {
        calls << QStringLiteral("open ") + address;
        return true;
    }
    bool StartBrowser(const QString &address) override
    {
        calls << QStringLiteral("browser ") + address;
        return true;
    }
    int EndProcesses(const QString &name, bool forced) override
    {
        calls << QStringLiteral("end %1 %2")
                     .arg(name, forced ? QStringLiteral("forced") : QStringLiteral("asked"));
        return 0;
    }
    void EmptySslSessionCache() override { calls << QStringLiteral("ssl cache"); }
    void RaiseUrlCacheCounter() override { calls << QStringLiteral("url cache"); }
    void SendCommand(const QString &text, const QString &className) override
    {
        calls << QStringLiteral("send %1 %2").arg(text, className);
    }
    int32_t RegisterKeyCerts(int32_t slot, const TAPPInfo &) override
    {
        calls << QStringLiteral("register %1").arg(slot);
        const auto it = registerResults.find(slot);
        const int32_t rtn = it == registerResults.end() ? 0 : it->second;
        if (gateway && rtn == 0 && slot >= 0 && static_cast<size_t>(slot) < gateway->keys.size())
            registered.insert(
                QString::fromLatin1(gateway->keys[static_cast<size_t>(slot)].info.serialNumber));
        return rtn;
    }
    int32_t RemoveKeyCerts(const QString &csp, const QString &serial) override
    {
        calls << QStringLiteral("remove %1 key %2").arg(csp, serial);
        registered.remove(serial);
        return 0;
    }
    int32_t RemoveKeyCertsFromStore(const QString &csp) override
    {
        calls << QStringLiteral("remove ") + csp;
        registered.clear();
        return 0;
    }
    QStringList Take()
    {
        QStringList c;
        c.swap(calls);
        return c;
    }
    // A later try of a failed registration registered the key (the real effects' retry).
    std::function<void(const QString &)> registeredLater;
    void OnRegisteredLater(std::function<void(const QString &)> registered) override
    {
        registeredLater = std::move(registered);
    }
    void RegisterLater(const QString &serial)
    {
        registered.insert(serial);
        if (registeredLater)
            registeredLater(serial);
    }
};

class FakeDialogs : public monitor::MonitorDialogs
{
public:
    int settings = 0, settingsAfterPrompt = 0, changePin = 0, defaultPin = 0, closed = 0;
    bool prompt = false;
    void OpenAdvancedSettings() override { ++settings; }
    void OpenAdvancedSettingsAfterPrompt() override { ++settingsAfterPrompt; }
    void ChangeUserPin() override { ++changePin; }
    void CheckDefaultPin() override { ++defaultPin; }
    bool PromptActive() const override { return prompt; }
    void CloseAllAsCancelled() override { ++closed; }
};

} // namespace fakes
