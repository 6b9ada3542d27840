// MonitorDialogs: the dialogs the tray monitor opens (advanced settings, PIN change, default-PIN
// prompt), seen from the monitor. The monitor calls only this interface; the real dialogs
// implement it and are installed with TrayMonitor::SetDialogs. Until then the monitor runs with
// NoMonitorDialogs, which opens nothing.
//
// "The first key" is the monitor's first key table entry, whose slot index is
// TrayMonitor::KeySlot(0) (slot 0 unless a key before it could not be read).
//
// Every call runs on the window thread. The opening calls are modal: they return when the
// dialog closes, and timers, device events and received commands keep running meanwhile (so
// a key removal can call CloseAllAsCancelled while a dialog is open).
#pragma once

namespace monitor {

class MonitorDialogs
{
public:
    virtual ~MonitorDialogs() = default;

    // Opens the advanced settings dialog (tray entry `AcAdvanced` and `TokenTray --settings`).
    // The monitor does not call it while PromptActive() is true. When the dialog is already open
    // it is brought forward. After a saved language change the implementation calls the monitor's
    // TrayMonitor::ApplyMainTexts so the menu and tooltip follow.
    virtual void OpenAdvancedSettings() = 0;

    // Opens the PIN change dialog for the first key. The tray menu has no entry for it; it is here
    // for a caller that wants the change without the default-PIN question.
    virtual void ChangeUserPin() = 0;

    // Default-PIN check of the first key: the monitor asks for it 500 ms after a
    // successful arrival search that found exactly one key (timer `TCheckDefaultUPIN`). The
    // implementation owns the whole flow: the `DefaultPINMode` test, the PIN state query, the
    // `K_Dead` box, the prompt, the settings write and the PIN change loop.
    virtual void CheckDefaultPin() = 0;

    // True while the default-PIN prompt flow runs.
    virtual bool PromptActive() const = 0;

    // Closes every open dialog of the monitor as if the user cancelled it: the advanced
    // settings without saving, the PIN dialog with Cancel (the prompt with No, its check box state
    // still saved). Called by the removal check before it answers an open message box with No.
    virtual void CloseAllAsCancelled() = 0;

    // Answers an open default-PIN prompt with No (the command "Update"); other dialogs stay.
    virtual void AnswerPromptNo() {}

    // `TokenTray --settings` while the default-PIN prompt flow runs: the open PIN dialog comes
    // forward, and the settings open once the flow has ended.
    virtual void OpenAdvancedSettingsAfterPrompt() {}
};

// What the monitor uses until real dialogs are installed: nothing opens, no prompt runs.
class NoMonitorDialogs final : public MonitorDialogs
{
public:
    void OpenAdvancedSettings() override {}
    void ChangeUserPin() override {}
    void CheckDefaultPin() override {}
    bool PromptActive() const override { return false; }
    void CloseAllAsCancelled() override {}
};

} // namespace monitor
