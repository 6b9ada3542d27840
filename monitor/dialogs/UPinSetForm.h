// TUPinSetForm: what the monitor's two user PIN dialogs share, the PIN change dialog
// (TPinChangeForm) and the default-PIN prompt (TDefaultPinPromptForm): the window class name the
// monitor finds an open PIN dialog by, a fixed border with only a close button, above other
// windows, modal, the interface font, the texts set at every showing, the size taken from the
// content (never smaller than the designed size) and the place in the centre of the screen.
#pragma once

#include <QDialog>

namespace monitor {

class TUPinSetForm : public QDialog
{
    Q_OBJECT

public:
    // The outer size the dialogs open with at the default font.
    static constexpr int Width = 380;
    static constexpr int Height = 230;

    explicit TUPinSetForm(QWidget *parent = nullptr);

    // Sets the texts, names and size again while the dialog is open (a live language switch).
    void Reword();

protected:
    // Sets the font, the texts and the size; called at every showing, before the dialog is
    // placed.
    virtual void ApplyTexts();
    // Where the input focus goes once the dialog is shown.
    virtual void FocusFirst() {}
    void showEvent(QShowEvent *event) override;
    // Fixes the dialog's size at the designed one, or larger where the content at the current
    // font needs more.
    void FitToContent(QSize designed);
};

} // namespace monitor
