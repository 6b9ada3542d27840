// The monitor's tray on the desktop: the platform tray icon (StatusNotifierItem or X11 tray) and
// the desktop notifier (notification service, falling back to the icon's own balloon).
#pragma once

#include "MonitorShell.h"

#include <QDeadlineTimer>
#include <QTimer>
#include <memory>

class TNotifier;
class TTrayIcon;

namespace monitor {

// The icon goes as soon as the monitor hides it, except while a notice may still need it: one
// whose way is not known yet, or one the icon's own balloon shows (the fallback without a
// notification service), which would vanish with the icon. It goes once that notice is done.
class PlatformTrayShell : public MonitorShell
{
public:
    PlatformTrayShell();
    ~PlatformTrayShell() override;

    void SetIcon(const QIcon &icon) override;
    // The tooltip is the program's caption, which is also the notifications' application name.
    void SetToolTip(const QString &text) override;
    void SetIconVisible(bool visible) override;
    bool IconVisible() const override;
    void SetMenu(QMenu *menu) override;
    void ShowBalloon(const QString &text, BalloonIcon icon, int msecs) override;

private:
    void ApplyVisibility();

    bool visible_ = false;       // what the monitor asked for
    int noticesUnrouted_ = 0;    // notices whose way is not known yet
    QDeadlineTimer balloonEnds_; // when the icon's own balloon is gone
    std::unique_ptr<QTimer> balloonTimer_;
    std::unique_ptr<TTrayIcon> tray_;
    std::unique_ptr<TNotifier> notifier_; // uses tray_ as its fallback; destroyed first
};

} // namespace monitor
