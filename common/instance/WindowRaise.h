// Bringing the manager's window forward when a second start asks for it.
#pragma once

class QWidget;

// Restores the window from minimised, raises and activates it; then an open modal dialog of
// the program, when it is another window, visible and enabled, comes to the front too.
void RestoreAndRaise(QWidget *window);
