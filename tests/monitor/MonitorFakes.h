// Fakes for the monitor's logic tests: a token gateway whose keys the test plugs, pulls and
// damages, a tray that records what it shows, outside effects that record every call, and
// dialogs that count the calls.
#pragma once

#include "MonitorDialogs.h"
#include "MonitorEffects.h"
#include "MonitorShell.h"
#include "common/gateway/TokenGatewayApi.h"

#include <QDate>
#include <QMenu>
#include <QStringList>
#include <functional>
#include <map>
#include <vector>

namespace fakes {

// PKCS#11's "token not present".
inline constexpr int32_t kNotPresent = 0xE0;

struct FakeCert
{
    QString container;
    int32_t spec = KeySpecSignature;
    QString subject;
    QDate notAfter;
};

struct FakeKey
{
    QString serial;
    bool failInfo = false;    // token_get_info_ex fails (damaged key)
    bool failConnect = false; // token_connect fails
    int32_t initialised = 1;
    std::vector<FakeCert> certs;
};

class FakeGateway : public TokenGatewayApi
{
public:
    std::vector<FakeKey> keys; // plugged keys in slot order
    int32_t initResult = 0;
    int findCalls = 0;
    QStringList calls;
    // Runs at the start of every key search with its number (1 for the first).
    std::function<void(int)> onFind;

    int32_t InitTokenLibrary(const QString &, const QString &, const QString &, const QString &) override
    {
        calls << QStringLiteral("init");
        return initResult;
    }
    int32_t uninit_pkcs11() override
    {
        calls << QStringLiteral("uninit");
        return 0;
    }
    int32_t FindKeys(int32_t &count) override
    {
        ++findCalls;
        if (onFind)
            onFind(findCalls);
        count = static_cast<int32_t>(keys.size());
        if (keys.empty())
            return TokenGateway::NoKeyFound;
        int32_t last = 0;
        for (const FakeKey &k : keys)
            last = k.failConnect ? kNotPresent : 0;
        return last;
    }
    int32_t token_connect(int32_t) override { return 0; }
    const FakeKey *At(int32_t slot) const
    {
        return slot >= 0 && slot < static_cast<int32_t>(keys.size()) ? &keys[static_cast<size_t>(slot)]
                                                                     : nullptr;
    }
    int32_t token_get_info_ex(int32_t slot, TKeyInfo &info) override
    {
        const FakeKey *k = At(slot);
        if (!k || k->failInfo)
            return kNotPresent;
        info = TKeyInfo{};
        qstrncpy(info.serialNumber, k->serial.toUtf8().constData(), sizeof info.serialNumber);
        info.initialised = k->initialised;
        return 0;
    }
    int32_t token_get_pin_state(int32_t, int32_t, TKeyPinState &) override { return 0; }
    int32_t token_login(int32_t, const QString &, int32_t &) override { return 0; }
    int32_t token_logout(int32_t slot) override
    {
        calls << QStringLiteral("logout %1").arg(slot);
        return 0;
    }
    int32_t token_change_upin(int32_t, const QString &, const QString &) override { return 0; }
    int32_t token_set_label(int32_t, const QString &) override { return 0; }
    int32_t token_reload_all_objects(int32_t slot) override { return At(slot) ? 0 : kNotPresent; }
    int32_t LoadContainers(int32_t slot, TKeyInfo &info) override
    {
        const FakeKey *k = At(slot);
        if (!k || k->failInfo)
            return kNotPresent;
        QStringList names;
        for (const FakeCert &c : k->certs) {
            if (!names.contains(c.container))
                names << c.container;
        }
        info.containerCount = static_cast<int32_t>(names.size());
        for (int i = 0; i < names.size(); ++i)
            info.containerNames[static_cast<size_t>(i)] = names[i].toUtf8();
        return 0;
    }
    int32_t ReadCertInfo(int32_t slot, const QString &container, int32_t spec, TKeyCertInfo &rec) override
    {
        const FakeKey *k = At(slot);
        if (!k || k->failInfo)
            return kNotPresent;
        for (const FakeCert &c : k->certs) {
            if (c.container == container && c.spec == spec) {
                rec.subjectName = c.subject;
                rec.notAfter[0] = c.notAfter.year();
                rec.notAfter[1] = c.notAfter.month();
                rec.notAfter[2] = c.notAfter.day();
                rec.notAfterText = c.notAfter.toString(QStringLiteral("yyyy-MM-dd"));
                return 0;
            }
        }
        return 0x82; // CKR_OBJECT_HANDLE_INVALID: no certificate of that spec
    }
    int32_t container_get_pubkey(int32_t, const QString &, int32_t, int32_t *, int32_t *, uint8_t *,
                                 uint32_t *) override
    {
        return 0;
    }
    int32_t container_get_prikey(int32_t, const QString &, int32_t, int32_t *, int32_t *) override
    {
        return 0;
    }
};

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
class RecordingEffects : public monitor::MonitorEffects
{
public:
    QStringList calls;
    std::map<int32_t, int32_t> registerResults;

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
        return it == registerResults.end() ? 0 : it->second;
    }
    int32_t RemoveKeyCertsFromStore(const QString &csp) override
    {
        calls << QStringLiteral("remove ") + csp;
        return 0;
    }
    QStringList Take()
    {
        QStringList c;
        c.swap(calls);
        return c;
    }
};

class FakeDialogs : public monitor::MonitorDialogs
{
public:
    int settings = 0, changePin = 0, defaultPin = 0, closed = 0;
    bool prompt = false;
    void OpenAdvancedSettings() override { ++settings; }
    void ChangeUserPin() override { ++changePin; }
    void CheckDefaultPin() override { ++defaultPin; }
    bool PromptActive() const override { return prompt; }
    void CloseAllAsCancelled() override { ++closed; }
};

} // namespace fakes
