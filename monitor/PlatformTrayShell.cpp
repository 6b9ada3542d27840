#include "PlatformTrayShell.h"

#include "Notifier.h"
#include "TrayIcon.h"

namespace monitor {

PlatformTrayShell::PlatformTrayShell() : tray_(CreateTrayIcon()), notifier_(CreateNotifier(tray_.get())) {}

PlatformTrayShell::~PlatformTrayShell() = default;

void PlatformTrayShell::SetIcon(const QIcon &icon)
{
    tray_->SetIcon(icon);
    notifier_->SetApplicationIcon(icon);
}

void PlatformTrayShell::SetToolTip(const QString &text)
{
    tray_->SetToolTip(text);
    // The notification names its program without the blanks a caption may carry.
    notifier_->SetApplicationName(text.simplified());
}

void PlatformTrayShell::SetIconVisible(bool visible)
{
    tray_->SetVisible(visible);
}

bool PlatformTrayShell::IconVisible() const
{
    return tray_->IsVisible();
}

void PlatformTrayShell::SetMenu(QMenu *menu)
{
    tray_->SetMenu(menu);
}

void PlatformTrayShell::ShowBalloon(const QString &text, BalloonIcon icon, int msecs)
{
    notifier_->Notify(
        text, icon == BalloonIcon::Application ? TBalloonIcon::Application : TBalloonIcon::Information,
        msecs);
}

} // namespace monitor
