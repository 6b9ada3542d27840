// The font of the interface text table, shared by every window of both programs.
#pragma once

#include <QFont>

// The desktop's font with the family FontName and the size FontSize of the loaded texts. A family
// that is not installed, or a size that is no decimal number in 1..71, keeps the desktop's value
// instead of letting the system pick an arbitrary substitute.
QFont InterfaceFont();
