// TPinChangeForm: the monitor's user PIN change dialog. It asks for the old PIN and the new PIN
// twice, holds them to the PIN rule (common/gateway/PinRule.h) with the key's length limits and
// hands both out in wiping buffers; the change itself is the caller's.
#pragma once

#include "UPinSetForm.h"
#include "common/gateway/PinRule.h"

class QGroupBox;
class QLabel;
class QPushButton;
class PinEdit;
class SecurePin;

namespace monitor {

class TPinChangeForm : public TUPinSetForm
{
    Q_OBJECT

public:
    // Characters every edit needs before the change can be confirmed. The tray's dialog keeps its
    // own floor here whatever the key's minimum: a new PIN below the key's minimum is refused
    // with the length message, and the old PIN is judged by the key.
    static constexpr int PinMinChars = 4;

    explicit TPinChangeForm(QWidget *parent = nullptr);
    ~TPinChangeForm() override;

    // The key's limits as its record gives them: the new PIN must lie within both.
    void SetMaxPinLength(int length) { maxPinLength_ = length; }
    void SetMinPinLength(int length) { minPinLength_ = length; }

    // After OK: the old PIN and the new PIN into the caller's buffers; the three edits are
    // overwritten.
    void TakePins(SecurePin &oldPin, SecurePin &newPin);
    // Overwrites and empties the three PIN edits.
    void WipePinFields();

protected:
    void ApplyTexts() override;
    void FocusFirst() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void UpdateLengthLabel(PinEdit *edit, bool focused);
    QLabel *LengthLabelOf(PinEdit *edit) const;
    void NameLengthLabel(PinEdit *edit);
    void UpdateOkEnabled();
    PinLimits Limits() const { return PinLimitsOf(minPinLength_, maxPinLength_); }
    static PinLimits DialogFloor() { return PinLimits{PinMinChars, PinFieldChars}; }
    void OnConfirm();

    int maxPinLength_ = 0;
    int minPinLength_ = 0;

    QGroupBox *RzGroupBox1 = nullptr;
    PinEdit *edtUPin = nullptr;
    PinEdit *edtNewUPin1 = nullptr;
    PinEdit *edtNewUPin2 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnNO = nullptr;
};

} // namespace monitor
