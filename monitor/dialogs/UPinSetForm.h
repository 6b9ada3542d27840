// TUPinSetForm: what the monitor's two user PIN dialogs share, the PIN change dialog
// (TPinChangeForm) and the default-PIN prompt (TDefaultPinPromptForm): the window class name the
// monitor finds an open PIN dialog by, a fixed border with only a close button, above other
// windows, modal, the interface font, the texts set at every showing, and the place in the
// centre of the screen.
#pragma once

#include <QDialog>

namespace monitor {

class TUPinSetForm : public QDialog
{
    Q_OBJECT

public:
    // The outer size the dialogs open with.
    static constexpr int Width = 380;
    static constexpr int Height = 230;

    explicit TUPinSetForm(QWidget *parent = nullptr);

protected:
    // Sets the font and the texts; called at every showing, before the dialog is placed.
    virtual void ApplyTexts();
    // Where the input focus goes once the dialog is shown.
    virtual void FocusFirst() {}
    void showEvent(QShowEvent *event) override;
};

} // namespace monitor
