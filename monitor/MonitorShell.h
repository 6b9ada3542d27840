// MonitorShell: what the tray monitor needs from the desktop's notification area: one icon with
// a tooltip and a context menu, shown or hidden, and balloon notifications. The monitor's logic
// talks only to this interface, so it runs in tests without a tray or a session bus.
#pragma once

#include <QString>

#include <memory>

class QIcon;
class QMenu;

namespace monitor {

// Icon kind of a balloon: the information icon, or the application's own icon.
enum class BalloonIcon
{
    Information,
    Application
};

// Every balloon of the monitor shows for 10 seconds with an empty title.
inline constexpr int kBalloonMs = 10000;

class MonitorShell
{
public:
    MonitorShell();
    virtual ~MonitorShell();

    // The icon's context menu, owned by the shell: made on first use and placed on the icon
    // (SetMenu). The monitor adds its entries; ClearMenu takes them away again.
    QMenu *Menu();
    void ClearMenu();

    virtual void SetIcon(const QIcon &icon) = 0;
    virtual void SetToolTip(const QString &text) = 0;
    // The icon is visible exactly while the monitor knows at least one key.
    virtual void SetIconVisible(bool visible) = 0;
    virtual bool IconVisible() const = 0;
    // Places the shell's menu on the icon; its default action is the entry that a double click
    // or the desktop's "activate" runs. A plain click does nothing else.
    virtual void SetMenu(QMenu *menu) = 0;
    // Shows text with an empty title for msecs; must not block the window thread.
    virtual void ShowBalloon(const QString &text, BalloonIcon icon, int msecs) = 0;

private:
    std::unique_ptr<QMenu> menu_;
};

} // namespace monitor
