// TDefaultPinPromptForm: the monitor's question whether to change a user PIN that still has its
// default value, with a check box that decides whether the question comes again.
#pragma once

#include "UPinSetForm.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace monitor {

class TDefaultPinPromptForm : public TUPinSetForm
{
    Q_OBJECT

public:
    explicit TDefaultPinPromptForm(QWidget *parent = nullptr);

    // Whether the question is to come again.
    bool DefaultPinChecked() const;
    void SetDefaultPinChecked(bool checked);

protected:
    void ApplyTexts() override;
    void FocusFirst() override;

private:
    // Plain panels that only hold the layout (a frame would be announced as one).
    QWidget *Panel2 = nullptr;
    QWidget *Panel1 = nullptr;
    QLabel *Image1 = nullptr;
    QLabel *lblQuestion = nullptr;
    QCheckBox *cbDefaultPIN = nullptr;
    QPushButton *btn1 = nullptr;
    QPushButton *btn2 = nullptr;
};

} // namespace monitor
