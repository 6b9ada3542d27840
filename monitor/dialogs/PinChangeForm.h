// TUPinSetForm: the monitor's one dialog for the user PIN. In change mode it asks for the old
// PIN and the new PIN twice and checks the new one against the key's length limits; in prompt
// mode it is a small question whether to change a default PIN now, with a check box that decides
// whether the question comes again.
#pragma once

#include <QDialog>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class SecurePin;

namespace monitor {

class TUPinSetForm : public QDialog
{
    Q_OBJECT

public:
    // The mode value that selects prompt mode; any other value is change mode.
    static constexpr int PromptMode = 100;
    static constexpr int PinMaxChars = 16;
    // Characters every edit needs before the new PIN can be confirmed.
    static constexpr int PinMinChars = 4;

    explicit TUPinSetForm(QWidget *parent = nullptr);
    ~TUPinSetForm() override;

    void SetMaxPinLength(int length) { maxPinLength_ = length; }
    void SetMinPinLength(int length) { minPinLength_ = length; }
    void SetMode(int mode) { mode_ = mode; }
    int Mode() const { return mode_; }
    bool IsPromptMode() const { return mode_ == PromptMode; }

    // Prompt mode: whether the question is to come again.
    bool DefaultPinChecked() const;
    void SetDefaultPinChecked(bool checked);

    // Change mode, after OK: moves the old PIN and the new PIN into the wiping buffers and
    // overwrites the three edits.
    void TakePins(SecurePin &oldPin, SecurePin &newPin);
    // Overwrites and empties the three PIN edits.
    void WipePinFields();

    // True when a character of pin cannot go to a key: PINs are sent as 8-bit text, and only
    // printable ASCII without the blank reads the same on every system and key.
    static bool HasUnsupportedCharacters(const QString &pin);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildChangeControls();
    void BuildPromptControls();
    void ApplyTexts();
    void PlaceOnScreen();
    void UpdateLengthLabel(QLineEdit *edit, bool focused);
    void UpdateOkEnabled();
    void OnConfirm();

    int maxPinLength_ = 0;
    int minPinLength_ = 0;
    int mode_ = 0;

    // Change mode
    QGroupBox *RzGroupBox1 = nullptr;
    QLineEdit *edtUPin = nullptr;
    QLineEdit *edtNewUPin1 = nullptr;
    QLineEdit *edtNewUPin2 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnNO = nullptr;

    // Prompt mode
    QFrame *Panel2 = nullptr;
    QFrame *Panel1 = nullptr;
    QLabel *Image1 = nullptr;
    QLabel *lblQuestion = nullptr;
    QCheckBox *cbDefaultPIN = nullptr;
    QPushButton *btn1 = nullptr;
    QPushButton *btn2 = nullptr;
};

} // namespace monitor
