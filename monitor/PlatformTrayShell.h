// The monitor's tray on the desktop: the platform tray icon (StatusNotifierItem or X11 tray) and
// the desktop notifier (notification service, falling back to the icon's own balloon).
#pragma once

#include "MonitorShell.h"

#include <memory>

class TNotifier;
class TTrayIcon;

namespace monitor {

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
    std::unique_ptr<TTrayIcon> tray_;
    std::unique_ptr<TNotifier> notifier_; // uses tray_ as its fallback; destroyed first
};

} // namespace monitor
