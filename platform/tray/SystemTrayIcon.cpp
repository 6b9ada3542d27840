// TTrayIcon over QSystemTrayIcon. Qt picks the StatusNotifierItem protocol when a watcher is
// registered on the session bus at start and the X11 system tray (XEmbed) otherwise.
#include "TrayIcon.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

namespace {

class TSystemTrayIcon final : public TTrayIcon
{
public:
    TSystemTrayIcon() { connect(&icon_, &QSystemTrayIcon::activated, this, &TSystemTrayIcon::Activated); }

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
    void Activated(QSystemTrayIcon::ActivationReason reason)
    {
        // Only a double click acts; a plain click does nothing and the menu is the context menu.
        if (reason != QSystemTrayIcon::DoubleClick || menu_.isNull())
            return;
        QAction *action = menu_->defaultAction();
        if (action == nullptr || !action->isEnabled())
            return;
        action->trigger();
        emit DefaultActionTriggered();
    }

    QSystemTrayIcon icon_;
    QPointer<QMenu> menu_;
};

} // namespace

std::unique_ptr<TTrayIcon> CreateTrayIcon()
{
    return std::make_unique<TSystemTrayIcon>();
}
