#include "UPinSetForm.h"

#include "DialogSupport.h"
#include "common/ui/InterfaceFont.h"

#include <QLayout>

namespace monitor {

TUPinSetForm::TUPinSetForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TUPinSetForm"));
    // Fixed border, only a close button, and above other windows.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);
}

void TUPinSetForm::Reword()
{
    ApplyTexts();
    if (isVisible())
        CentreOnScreen(this);
}

void TUPinSetForm::ApplyTexts()
{
    setFont(InterfaceFont());
}

void TUPinSetForm::FitToContent(QSize designed)
{
    // The layout's minimum at the current font and texts; the fixed size is set again, so the
    // dialog also shrinks back after a smaller font.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (layout()) {
        layout()->invalidate();
        layout()->activate();
    }
    const QSize needed = minimumSizeHint();
    setFixedSize(designed.expandedTo(needed));
}

void TUPinSetForm::showEvent(QShowEvent *event)
{
    ApplyTexts();
    QDialog::showEvent(event);
    CentreOnScreen(this);
    FocusFirst();
}

} // namespace monitor
