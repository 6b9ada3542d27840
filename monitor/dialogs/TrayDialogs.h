// TrayDialogs: the monitor's dialogs and the flows around them: the advanced settings with its
// save and live language switch, the user PIN change of the first key, the default-PIN prompt
// with its change loop, and closing every open dialog as cancelled when a key goes away.
//
// It works on the monitor's own records (user settings, application information, the first
// key's table entry), reached through TrayDialogsContext, and on the token only through the
// gateway interface. Everything runs on the window thread; the dialogs are modal and run nested
// message loops, so the monitor's timers and notifications go on while one is open.
#pragma once

#include "monitor/MonitorDialogs.h"
#include "monitor/dialogs/ProjectConfigForm.h"
#include "monitor/dialogs/UPinSetForm.h"

#include "common/config/APPInfoAPI.h"
#include "common/config/LanguageInfoAPI.h"
#include "common/config/UserConfigInfoAPI.h"
#include "common/gateway/TokenGatewayApi.h"

#include <QObject>
#include <QPointer>
#include <functional>

namespace monitor {

struct TrayDialogsContext
{
    TokenGatewayApi *gateway = nullptr;
    QString appFolder;                 // with trailing '/'; Languages/ lies there
    const TAPPInfo *appInfo = nullptr; // CSP_RootKey, CSP_MainKey, CSP_LanguageKey
    TUserConfigInfo *settings = nullptr;
    QString settingsPath; // UserConfig.ini in the per-user folder
    // The monitor's KeyCount, its first key table entry (null when there is none) and that
    // key's slot index for the token library (0 when not given).
    std::function<int()> keyCount;
    std::function<const TKeyInfo *()> firstKey;
    std::function<int32_t()> firstKeySlot;
};

class TrayDialogs : public QObject, public MonitorDialogs
{
    Q_OBJECT

public:
    // ChangeUserPIN's result when the key refused the old PIN.
    static constexpr int OldPinRefused = 1;

    explicit TrayDialogs(TrayDialogsContext context, QObject *parent = nullptr);
    ~TrayDialogs() override;

    // MonitorDialogs
    void OpenAdvancedSettings() override;
    void ChangeUserPin() override { ChangeUserPIN(); }
    void CheckDefaultPin() override { CheckDefaultPIN(); }
    bool PromptActive() const override { return promptActive_; }
    void CloseAllAsCancelled() override { CloseMonitorDialogs(); }
    void AnswerPromptNo() override
    {
        if (promptActive_ && pinForm_)
            pinForm_->close();
    }
    void OpenAdvancedSettingsAfterPrompt() override;

    // The PIN change of slot 0: 1 when the key refused the old PIN, 0 in every other case
    // (changed, change failed, cancelled, or a dialog already open, which is brought forward).
    int ChangeUserPIN();
    // The default-PIN check and prompt flow of slot 0.
    void CheckDefaultPIN();
    // Closes the settings dialog and the PIN dialog as cancelled (the prompt answers No).
    void CloseMonitorDialogs();

    // The open dialogs, if any (for the monitor's window lookups and for tests).
    TProjectConfigForm *ConfigForm() const { return configForm_; }
    TUPinSetForm *PinForm() const { return pinForm_; }

signals:
    // A saved settings change loaded another language file into the text table: the monitor
    // applies its texts again (tray menu, tooltip). Later boxes and balloons read the table.
    void LanguageChanged();
    // A dialog was created and is about to run modally (tests and automation drive it from here).
    void DialogOpened(QWidget *dialog);

private:
    void SaveSettings(const TProjectConfigForm &form, const TLanguageInfo &languages);
    // Shows the prompt; true for Yes. The check box state is written to the settings file.
    bool AskToChangeDefaultPin();
    bool FirstKeyPresentAlone() const;
    int32_t FirstKeySlot() const;

    TrayDialogsContext context_;
    bool promptActive_ = false;
    // The settings were asked for while the prompt flow ran: they open when it ends.
    bool settingsAfterPrompt_ = false;
    QPointer<TProjectConfigForm> configForm_;
    QPointer<TUPinSetForm> pinForm_;
};

} // namespace monitor
