/*
 * Lets the user replace the user PIN of the current key. Typing in a field recomputes the action's
 * state from the key's length limits. The change itself checks the key, then the new PIN, and only
 * then logs out and asks for the change through the gateway. The outcome decides which message
 * appears, whether the fields are wiped and whether the keys are searched again.
 */
#include "PinChangePage.h"

#include "Formatting.h"
#include "common/gateway/PinChange.h"
#include "common/gateway/PinWording.h"
#include "common/gateway/TokenGatewayApi.h"
#include "common/ui/PinEdit.h"

#include <QAction>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace manager {

TPinChangePage::TPinChangePage(const TPageContext &context, QWidget *parent)
    : TPage(context, "TabSheet2", parent)
{
    AcSetUserPIN = MakeAction("AcSetUserPIN");
    connect(AcSetUserPIN, &QAction::triggered, this, &TPinChangePage::OnSetUserPIN);

    auto *layout = new QVBoxLayout;
    auto *group = new QGroupBox;
    group->setObjectName(QStringLiteral("GroupUserPin"));
    auto *form = new QFormLayout(group);
    form->setContentsMargins(16, 16, 16, 16);
    form->setVerticalSpacing(12);
    Label2 = NamedLabel("Label2", group);
    Label3 = NamedLabel("Label3", group);
    Label4 = NamedLabel("Label4", group);
    edtOldUPin = PinEdit("edtOldUPin", group);
    edtNewUPin1 = PinEdit("edtNewUPin1", group);
    edtNewUPin2 = PinEdit("edtNewUPin2", group);
    form->addRow(Label2, edtOldUPin);
    form->addRow(Label3, edtNewUPin1);
    form->addRow(Label4, edtNewUPin2);
    Label2->setBuddy(edtOldUPin);
    Label3->setBuddy(edtNewUPin1);
    Label4->setBuddy(edtNewUPin2);
    for (QLineEdit *e : {edtOldUPin, edtNewUPin1, edtNewUPin2})
        connect(e, &QLineEdit::textChanged, this, &TPinChangePage::UpdateActions);
    // Enter in the confirmation field runs the change whether or not the action is enabled.
    connect(edtNewUPin2, &QLineEdit::returnPressed, this, &TPinChangePage::OnSetUserPIN);
    // Enter in the other two fields applies as the button does.
    for (QLineEdit *e : {edtOldUPin, edtNewUPin1})
        connect(e, &QLineEdit::returnPressed, AcSetUserPIN, &QAction::trigger);
    layout->addWidget(group);
    layout->addLayout(ButtonRow({ActionButton(AcSetUserPIN, u'A')}));
    layout->addStretch(1);
    // Comes last: the group and its fields become children of the page when the layout is set, and
    // the tab ordering that SetContent then runs finds only children of the page.
    SetContent(layout);
}

void TPinChangePage::ApplyTexts()
{
    AcSetUserPIN->setText(Tx(TextKey::C_btn_Set));
    Label2->setText(Colon(TextKey::UPINSet_Form_OldPIN));
    Label3->setText(Colon(TextKey::UPINSet_Form_NewPIN1));
    Label4->setText(Colon(TextKey::UPINSet_Form_NewPIN2));
}

void TPinChangePage::UpdateActions()
{
    const TKeyRecord *key = Keys().Current();
    // Without a current key there are no length limits to compare with, so the action stays
    // disabled. Only the lengths are looked at here; the PINs themselves are judged in
    // OnSetUserPIN.
    AcSetUserPIN->setEnabled(
        key && PinFieldsFilled(PinLimitsOf(key->info), {edtOldUPin->text().size(), edtNewUPin1->text().size(),
                                                        edtNewUPin2->text().size()}));
}

void TPinChangePage::OnSetUserPIN()
{
    if (!KeyReadyForPin(true))
        return;
    // Read after the check: its message box may have let a search replace the records.
    TKeyRecord *key = Keys().Current();
    if (!key)
        return;
    const int32_t slot = key->slot;
    const TKeyInfo &info = key->info;
    const SecurePin oldPin = edtOldUPin->Pin();
    const SecurePin newPin1 = edtNewUPin1->Pin();
    const SecurePin newPin2 = edtNewUPin2->Pin();
    // Checked before the logout, so a refused new PIN leaves the key's login state and the typed
    // text as they were.
    if (const NewPinFault fault = CheckNewPin(newPin1, newPin2, info.minPinLength, info.maxPinLength);
        fault != NewPinFault::None) {
        ShowMessage(NewPinRefusalText(fault, PinLimitsOf(info)));
        return;
    }

    Gateway().token_logout(slot);
    // Recorded before the change is tried, because the logout comes first whatever the outcome.
    // The record is not used after the change: the message boxes below may let a search replace
    // it.
    key->loginState = LoginPresent;
    const PinChangeResult result = ChangeUserPin(Gateway(), slot, oldPin, newPin1);
    switch (result.outcome) {
    case PinChangeResult::Outcome::Done:
        ShowMessage(Tx(TextKey::K_Set_Yes));
        edtOldUPin->Wipe();
        edtNewUPin1->Wipe();
        edtNewUPin2->Wipe();
        break;
    case PinChangeResult::Outcome::OldPinRefused:
        ShowMessage(OldPinRefusalText(result.triesLeft, PinWording::Manager));
        // Typed again from the start: the old PIN first, the new one with it.
        edtOldUPin->Wipe();
        edtNewUPin1->Wipe();
        edtNewUPin2->Wipe();
        edtOldUPin->setFocus(Qt::OtherFocusReason);
        break;
    // The fields keep their text here, so the user can try again without typing all three PINs
    // anew.
    case PinChangeResult::Outcome::Failed:
        ShowMessage(WithCode(TextKey::K_Set_No, result.code));
        break;
    // Reported with the same text and code as a failure, but the key no longer answers as
    // expected, so the keys are searched again.
    case PinChangeResult::Outcome::KeyGone:
        ShowMessage(WithCode(TextKey::K_Set_No, result.code));
        Host().ScheduleSearch(2);
        break;
    }
}

} // namespace manager
