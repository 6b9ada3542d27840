// TTrayIcon over QSystemTrayIcon. Qt picks the StatusNotifierItem protocol when a watcher is
// registered on the session bus at start and the X11 system tray (XEmbed) otherwise.
#include "TrayIcon.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

namespace {

class TSystemTrayIcon final : public TTrayIcon
{
public:
    TSystemTrayIcon() : statusNotifier_(StatusNotifierWatcherRuns())
    {
        connect(&icon_, &QSystemTrayIcon::activated, this, &TSystemTrayIcon::Activated);
    }

    bool IsTrayAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void SetIcon(const QIcon &icon) override { icon_.setIcon(icon); }
    void SetToolTip(const QString &text) override { icon_.setToolTip(text); }
    void SetMenu(QMenu *menu) override
    {
        menu_ = menu;
        icon_.setContextMenu(menu);
    }
    void SetVisible(bool visible) override { icon_.setVisible(visible); }
    bool IsVisible() const override { return icon_.isVisible(); }

    bool CanShowBalloon() const override
    {
        return icon_.isVisible() && QSystemTrayIcon::isSystemTrayAvailable() &&
               QSystemTrayIcon::supportsMessages();
    }

    void ShowBalloon(const QString &title, const QString &text, TBalloonIcon icon, int timeoutMs) override
    {
        if (!CanShowBalloon())
            return;
        if (icon == TBalloonIcon::Application && !icon_.icon().isNull())
            icon_.showMessage(title, text, icon_.icon(), timeoutMs);
        else
            icon_.showMessage(title, text, QSystemTrayIcon::Information, timeoutMs);
    }

private:
    // Qt shows the icon as a StatusNotifierItem when a watcher runs on the session bus as the icon
    // is made, and in the X11 tray otherwise.
    static bool StatusNotifierWatcherRuns()
    {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        return bus.isConnected() && bus.interface() &&
               bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
    }

    void Activated(QSystemTrayIcon::ActivationReason reason)
    {
        // The X11 tray tells a double click from a plain one: only the double click acts, and a
        // plain click does nothing. A StatusNotifierItem host has no double click: its primary
        // click asks the item to activate (Activate), which Qt reports as a plain click.
        const bool acts =
            reason == QSystemTrayIcon::DoubleClick || (statusNotifier_ && reason == QSystemTrayIcon::Trigger);
        if (!acts || menu_.isNull())
            return;
        QAction *action = menu_->defaultAction();
        if (action == nullptr || !action->isEnabled())
            return;
        action->trigger();
        emit DefaultActionTriggered();
    }

    const bool statusNotifier_;
    QSystemTrayIcon icon_;
    QPointer<QMenu> menu_;
};

} // namespace

std::unique_ptr<TTrayIcon> CreateTrayIcon()
{
    return std::make_unique<TSystemTrayIcon>();
}
