// The monitor's tray over Qt's own tray icon: StatusNotifierItem or the X11 tray, with the icon's
// own balloon. Used until the platform tray with the desktop notifier is installed.
#pragma once

#include "MonitorShell.h"

#include <memory>

class QSystemTrayIcon;

namespace monitor {

class QtTrayShell : public MonitorShell
{
public:
    QtTrayShell();
    ~QtTrayShell() override;

    void SetIcon(const QIcon &icon) override;
    void SetToolTip(const QString &text) override;
    void SetIconVisible(bool visible) override;
    bool IconVisible() const override;
    void SetMenu(QMenu *menu) override;
    void ShowBalloon(const QString &text, BalloonIcon icon, int msecs) override;

private:
    std::unique_ptr<QSystemTrayIcon> tray_;
    QMenu *menu_ = nullptr;
};

} // namespace monitor
