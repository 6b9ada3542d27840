// The font of the interface text table, shared by every window of both programs.
#pragma once

#include <QFont>
#include <QSize>

class QWidget;

// The desktop's font with the family FontName and the size FontSize of the loaded texts. A family
// that is not installed, or a size that is no decimal number in 1..71, keeps the desktop's value
// instead of letting the system pick an arbitrary substitute.
QFont InterfaceFont();

// How much larger the interface font is than the 9 points the windows were designed at; never
// below 1, so a smaller font keeps the designed sizes.
double InterfaceFontScale();

// The designed size of a window grown with the interface font, kept on the screen the window is
// on unless its content needs more (its minimum size hint).
QSize SizeForInterfaceFont(const QWidget *window, QSize designed);

// Gives a dialog or message box the interface font: top-level windows do not take their
// parent's font.
void ApplyInterfaceFont(QWidget *window);
