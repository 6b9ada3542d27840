#include "UPinSetForm.h"

#include "DialogSupport.h"
#include "common/ui/InterfaceFont.h"

namespace monitor {

TUPinSetForm::TUPinSetForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TUPinSetForm"));
    // Fixed border, only a close button, and above other windows.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);
    setAccessibleName(QStringLiteral("TUPinSetForm"));
}

void TUPinSetForm::ApplyTexts()
{
    setFont(InterfaceFont());
}

void TUPinSetForm::showEvent(QShowEvent *event)
{
    ApplyTexts();
    QDialog::showEvent(event);
    CentreOnScreen(this);
    FocusFirst();
}

} // namespace monitor
