// Shared pieces of the monitor dialog tests: a scripted gateway, a queue of steps that drive each
// modal dialog as it opens, and a private folder per test.
#pragma once

#include "common/gateway/TokenGatewayApi.h"
#include "monitor/dialogs/TrayDialogs.h"

#include <QDialog>
#include <QDir>
#include <QList>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>

namespace dialogstest {

// A gateway whose PIN operations follow a script; everything else is unused by the dialogs and
// fails. Each PIN state query takes the next scripted state (the last one repeats).
class FakeGateway final : public TokenGatewayApi
{
public:
    struct PinStateAnswer
    {
        int32_t result = 0;
        TKeyPinState state;
    };
    struct LoginAnswer
    {
        int32_t result = 0;
        int32_t remaining = 0;
    };

    static PinStateAnswer State(int32_t locked, int32_t defaultPin, int32_t result = 0)
    {
        PinStateAnswer a;
        a.result = result;
        a.state.locked = locked;
        a.state.defaultPin = defaultPin;
        return a;
    }

    std::deque<PinStateAnswer> pinStates{State(0, 1)};
    std::deque<LoginAnswer> logins; // empty: every login succeeds
    int32_t changeResult = 0;

    // What the dialogs did.
    QStringList calls;
    QStringList loginPins;
    QList<QPair<QString, QString>> changes;

    int32_t token_get_pin_state(int32_t keyIndex, int32_t pinType, TKeyPinState &state) override
    {
        calls << QStringLiteral("token_get_pin_state(%1,%2)").arg(keyIndex).arg(pinType);
        PinStateAnswer a = pinStates.front();
        if (pinStates.size() > 1)
            pinStates.pop_front();
        state = a.state;
        return a.result;
    }
    int32_t token_login(int32_t keyIndex, const QString &pin, int32_t &remaining) override
    {
        calls << QStringLiteral("token_login(%1)").arg(keyIndex);
        loginPins << pin;
        if (logins.empty())
            return 0;
        LoginAnswer a = logins.front();
        logins.pop_front();
        remaining = a.remaining;
        return a.result;
    }
    int32_t token_logout(int32_t keyIndex) override
    {
        calls << QStringLiteral("token_logout(%1)").arg(keyIndex);
        return 0;
    }
    int32_t token_change_upin(int32_t keyIndex, const QString &oldPin, const QString &newPin) override
    {
        calls << QStringLiteral("token_change_upin(%1)").arg(keyIndex);
        changes.append({oldPin, newPin});
        return changeResult;
    }
    // Calls that touch the key's PIN (what "not touching the key" means).
    int KeyPinCalls() const
    {
        int n = 0;
        for (const QString &c : calls)
            n += c.startsWith(QLatin1String("token_login")) || c.startsWith(QLatin1String("token_change"));
        return n;
    }

    int32_t InitTokenLibrary(const QString &, const QString &, const QString &, const QString &) override
    {
        return 1;
    }
    int32_t uninit_pkcs11() override { return 0; }
    int32_t FindKeys(int32_t &count) override
    {
        count = 0;
        return 1;
    }
    int32_t token_connect(int32_t) override { return 1; }
    int32_t token_get_info_ex(int32_t, TKeyInfo &) override { return 1; }
    int32_t token_set_label(int32_t, const QString &) override { return 1; }
    int32_t token_reload_all_objects(int32_t) override { return 1; }
    int32_t LoadContainers(int32_t, TKeyInfo &) override { return 1; }
    int32_t ReadCertInfo(int32_t, const QString &, int32_t, TKeyCertInfo &) override { return 1; }
    int32_t container_get_pubkey(int32_t, const QString &, int32_t, int32_t *, int32_t *, uint8_t *,
                                 uint32_t *) override
    {
        return 1;
    }
    int32_t container_get_cert(int32_t, const QString &, int32_t, uint8_t *, uint32_t *) override
    {
        return 1;
    }
    int32_t container_get_prikey(int32_t, const QString &, int32_t, int32_t *, int32_t *) override
    {
        return 1;
    }
};

// Drives the modal dialogs of a TrayDialogs: each dialog that opens takes the next step, run
// from the dialog's own message loop. A dialog with no step left is cancelled, so a test that
// opens more dialogs than it expects ends instead of hanging.
class DialogScript
{
public:
    using Step = std::function<void(QDialog *)>;

    explicit DialogScript(monitor::TrayDialogs &dialogs)
    {
        QObject::connect(&dialogs, &monitor::TrayDialogs::DialogOpened, &dialogs, [this](QWidget *w) {
            auto *dialog = qobject_cast<QDialog *>(w);
            ++opened;
            Step step = steps.empty() ? Step([](QDialog *d) { d->reject(); }) : steps.front();
            if (!steps.empty())
                steps.pop_front();
            else
                ++unscripted;
            QTimer::singleShot(0, dialog, [dialog, step] { step(dialog); });
        });
    }

    void Then(Step step) { steps.push_back(std::move(step)); }

    std::deque<Step> steps;
    int opened = 0;
    int unscripted = 0;
};

// A fresh folder under the test's private root.
inline QString FreshFolder(const QString &name)
{
    static int counter = 0;
    const QString dir = qEnvironmentVariable("TOKEN_TEST_ROOT", QDir::tempPath()) +
                        QStringLiteral("/%1-%2/").arg(name).arg(++counter);
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

} // namespace dialogstest
