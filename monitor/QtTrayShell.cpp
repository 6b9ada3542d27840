/*
 * Forwards the shell's calls straight to a QSystemTrayIcon, so visibility follows each request
 * immediately, even while a balloon shows. A double click is routed to the default action of the
 * menu that SetMenu stored.
 */
#include "QtTrayShell.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

namespace monitor {

QtTrayShell::QtTrayShell() : tray_(std::make_unique<QSystemTrayIcon>())
{
    tray_->setObjectName(QStringLiteral("TrayIcon"));
    // A double click (or the desktop's activate request) runs the menu's default entry.
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // Other activation reasons fall through, and so does a double click
                         // before a menu with a default action is set.
                         if (reason == QSystemTrayIcon::DoubleClick && menu_ && menu_->defaultAction())
                             menu_->defaultAction()->trigger();
                     });
}

QtTrayShell::~QtTrayShell() = default;

void QtTrayShell::SetIcon(const QIcon &icon)
{
    tray_->setIcon(icon);
}

void QtTrayShell::SetToolTip(const QString &text)
{
    tray_->setToolTip(text);
}

void QtTrayShell::SetIconVisible(bool visible)
{
    tray_->setVisible(visible);
}

bool QtTrayShell::IconVisible() const
{
    return tray_->isVisible();
}

void QtTrayShell::SetMenu(QMenu *menu)
{
    // Qt's tray icon does not own its context menu; the base class does, and deletes it after
    // tray_ is gone.
    menu_ = menu;
    tray_->setContextMenu(menu);
}

void QtTrayShell::ShowBalloon(const QString &text, BalloonIcon icon, int msecs)
{
    if (icon == BalloonIcon::Information)
        tray_->showMessage(QString(), text, QSystemTrayIcon::Information, msecs);
    else
        tray_->showMessage(QString(), text, tray_->icon(), msecs);
}

} // namespace monitor
