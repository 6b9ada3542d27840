/*
 * Brings a window to the front, and after it an open modal dialog, which would otherwise lie
 * behind the window it blocks.
 */
#include "WindowRaise.h"

#include <QApplication>
#include <QWidget>

void RestoreAndRaise(QWidget *window)
{
    if (!window)
        return;
    // Clears only the minimised flag, so a maximised window comes back maximised.
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    if (!window->isVisible())
        window->show();
    window->raise();
    window->activateWindow();
    QWidget *popup = QApplication::activeModalWidget();
    if (popup && popup != window && popup->isVisible() && popup->isEnabled()) {
        popup->raise();
        popup->activateWindow();
    }
}
