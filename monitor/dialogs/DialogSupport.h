// Small helpers shared by the monitor's dialogs: the centred placement, named controls and their
// accessible names.
#pragma once

#include "common/texts/InterfaceTexts.h"

#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace monitor {

// Moves a top-level widget to the centre of the screen it is on (the primary screen when none).
void CentreOnScreen(QWidget *widget);

// The text of a key with a colon after it.
QString WithColon(TextKey key);

// A label or button with its window name as object name.
QLabel *NamedLabel(const char *name, QWidget *parent);
QPushButton *NamedButton(const char *name, QWidget *parent);

// Names a control for assistive tools by the text it shows, as read aloud (without the mnemonic
// mark); where the loaded language left the text blank, by the built-in text, never by a code
// name.
QString SpokenTextOf(TextKey key);
void NameAsShown(QWidget *widget, TextKey key);

} // namespace monitor
