#include "TrayDialogs.h"

#include "DefaultPinPromptForm.h"
#include "DialogSupport.h"
#include "PinChangeForm.h"
#include "ProjectConfigForm.h"
#include "common/certview/CertificateFields.h"
#include "common/gateway/PinChange.h"
#include "common/gateway/PinRule.h"
#include "common/gateway/PinWording.h"
#include "common/gateway/SecurePin.h"
#include "common/texts/InterfaceTexts.h"
#include "common/ui/MessageBoxes.h"

#include <QTimer>
#include <utility>

namespace monitor {

namespace {

QString WithDecimalCode(TextKey text, int32_t rtn)
{
    return Tx(text) + Tx(TextKey::K_ErrorCODE_Str) + QString::number(rtn);
}

void BringForward(QWidget *dialog)
{
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace

TrayDialogs::TrayDialogs(TrayDialogsContext context, QObject *parent)
    : QObject(parent), context_(std::move(context))
{}

TrayDialogs::~TrayDialogs()
{
    CloseMonitorDialogs();
}

bool TrayDialogs::FirstKeyPresentAlone() const
{
    return context_.keyCount && context_.keyCount() == 1;
}

// The monitor addresses the first key for the PIN check and change.
int32_t TrayDialogs::FirstKeySlot() const
{
    return context_.firstKeySlot ? context_.firstKeySlot() : 0;
}

// ---------------------------------------------------------------------------------------------
// Advanced settings

void TrayDialogs::OpenAdvancedSettings()
{
    if (promptActive_)
        return;
    if (configForm_) {
        BringForward(configForm_);
        return;
    }
    TLanguageInfo languages;
    ReadLanguageInfo(context_.appFolder + QStringLiteral("Languages/LanguageInfo.ini"), languages);

    TProjectConfigForm form;
    form.Fill(*context_.settings, languages);
    configForm_ = &form;
    emit DialogOpened(&form);
    const int result = form.exec();
    configForm_ = nullptr;
    if (result == QDialog::Accepted)
        SaveSettings(form, languages);
}

void TrayDialogs::OpenAdvancedSettingsAfterPrompt()
{
    if (!promptActive_) {
        OpenAdvancedSettings();
        return;
    }
    settingsAfterPrompt_ = true;
    if (pinForm_)
        BringForward(pinForm_);
}

void TrayDialogs::SaveSettings(const TProjectConfigForm &form, const TLanguageInfo &languages)
{
    TUserConfigInfo updated = *context_.settings;
    form.CopyTo(updated, languages);
    if (WriteUserConfigInfo(context_.settingsPath, updated) != 0) {
        // Nothing takes effect that the file does not hold: the monitor keeps the settings, the
        // provider language and the interface language it had.
        ShowInformation(nullptr, Tx(TextKey::S_Save_No));
        return;
    }
    *context_.settings = updated;
    const int selected = form.SelectedLanguage();
    const bool language = selected >= 0 && selected < languages.Count;
    if (language) {
        RecordProviderLanguage(context_.appInfo->CSP_RootKey, context_.appInfo->CSP_MainKey,
                               context_.appInfo->CSP_LanguageKey,
                               languages.LanguageCSP[static_cast<size_t>(selected)]);
    }
    // Does not wait: the new language is taken at once and the open box is reworded with the
    // other open boxes (the root question, the expiry tip).
    AskWithoutWaiting(
        nullptr, Tx(TextKey::P_MSGTitle), QMessageBox::Information, Tx(TextKey::S_Save_Yes), QMessageBox::Ok,
        QMessageBox::Ok, [](QMessageBox::StandardButton) {},
        [](QMessageBox &box) {
            box.setWindowTitle(Tx(TextKey::P_MSGTitle));
            box.setText(Tx(TextKey::S_Save_Yes));
        });
    if (language) {
        LoadLanguageFile(
            LanguageFilePath(context_.appFolder, languages.LanguageFile[static_cast<size_t>(selected)]));
        certview::setTextLanguage(
            certview::textLanguageForId(languages.LanguageID[static_cast<size_t>(selected)]));
        emit LanguageChanged();
        MessageBoxes::rewordOpenBoxes();
        // A PIN dialog open under the settings takes the new language too.
        if (pinForm_)
            pinForm_->Reword();
    }
}

// ---------------------------------------------------------------------------------------------
// PIN change and the default-PIN prompt

int TrayDialogs::ChangeUserPIN()
{
    if (pinForm_) {
        BringForward(pinForm_);
        return 0;
    }
    const TKeyInfo *key = context_.firstKey ? context_.firstKey() : nullptr;
    SecurePin oldPin;
    SecurePin newPin;
    {
        TPinChangeForm form;
        form.SetMaxPinLength(key ? key->maxPinLength : 0);
        form.SetMinPinLength(key ? key->minPinLength : 0);
        pinForm_ = &form;
        emit DialogOpened(&form);
        const int result = form.exec();
        pinForm_ = nullptr;
        if (result == QDialog::Accepted)
            form.TakePins(oldPin, newPin);
    }
    if (oldPin.IsEmpty())
        return 0;

    const PinChangeResult result = ::ChangeUserPin(*context_.gateway, FirstKeySlot(), oldPin, newPin);
    switch (result.outcome) {
    case PinChangeResult::Outcome::Done:
        ShowInformation(nullptr, Tx(TextKey::K_Set_Yes));
        return 0;
    case PinChangeResult::Outcome::OldPinRefused:
        ShowInformation(nullptr, OldPinRefusalText(result.triesLeft, PinWording::Tray));
        return OldPinRefused;
    case PinChangeResult::Outcome::Failed:
    case PinChangeResult::Outcome::KeyGone:
        ShowInformation(nullptr, WithDecimalCode(TextKey::K_Set_No, result.code));
        return 0;
    }
    return 0;
}

bool TrayDialogs::AskToChangeDefaultPin()
{
    TDefaultPinPromptForm form;
    form.SetDefaultPinChecked(true);
    pinForm_ = &form;
    emit DialogOpened(&form);
    const bool yes = form.exec() == QDialog::Accepted;
    pinForm_ = nullptr;
    // Whatever the answer: an unticked box stops all later prompts.
    context_.settings->DefaultPINMode = form.DefaultPinChecked() ? 1 : 0;
    WriteUserConfigInfo(context_.settingsPath, *context_.settings);
    return yes;
}

void TrayDialogs::CheckDefaultPIN()
{
    // One prompt flow and one PIN dialog at a time: a second check while one runs only brings
    // the open dialog forward.
    if (promptActive_ || pinForm_) {
        if (pinForm_)
            BringForward(pinForm_);
        return;
    }
    if (context_.settings->DefaultPINMode != 1 || !FirstKeyPresentAlone())
        return;
    // A state that cannot be read ends the check silently.
    const PinStepCheck check = CheckBeforePinStep(*context_.gateway, FirstKeySlot());
    if (check.stop == PinStepCheck::Stop::Locked)
        ShowInformation(nullptr, PinStepRefusalText(check.stop));
    if (check.stop != PinStepCheck::Stop::None || check.state.defaultPin == 0)
        return;

    promptActive_ = true;
    if (AskToChangeDefaultPin()) {
        while (ChangeUserPIN() == OldPinRefused) {
            // The key was pulled out meanwhile: no dialog for a key that is gone.
            if (!FirstKeyPresentAlone())
                break;
            // A state that cannot be read asks again.
            const PinStepCheck again = CheckBeforePinStep(*context_.gateway, FirstKeySlot());
            if (again.stop == PinStepCheck::Stop::StateUnread)
                continue;
            if (again.stop == PinStepCheck::Stop::Locked) {
                ShowInformation(nullptr, PinStepRefusalText(again.stop));
                break;
            }
            if (again.state.defaultPin == 0)
                break;
        }
    }
    promptActive_ = false;
    if (std::exchange(settingsAfterPrompt_, false)) {
        // After the flow has returned to the timer tick that ran it.
        QTimer::singleShot(0, this, &TrayDialogs::OpenAdvancedSettings);
    }
}

// ---------------------------------------------------------------------------------------------
// Closing from outside

void TrayDialogs::CloseMonitorDialogs()
{
    // A close counts as cancel: the settings are not saved, the prompt answers No.
    if (configForm_)
        configForm_->close();
    if (pinForm_)
        pinForm_->close();
}

} // namespace monitor
