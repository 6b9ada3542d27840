/*
 * Passes icon, tooltip, menu and balloons on to the tray icon and the notifier, and delays hiding
 * the icon for pending notices. ShowBalloon counts a notice and Delivered uncounts it; a delivery
 * by the icon's own balloon also sets a deadline. ApplyVisibility weighs both against what the
 * monitor last asked for.
 */
#include "PlatformTrayShell.h"

#include "Notifier.h"
#include "TrayIcon.h"

#include <algorithm>

namespace monitor {

PlatformTrayShell::PlatformTrayShell()
    : balloonEnds_(0), balloonTimer_(std::make_unique<QTimer>()), tray_(CreateTrayIcon()),
      notifier_(CreateNotifier(tray_.get()))
{
    balloonTimer_->setSingleShot(true);
    QObject::connect(balloonTimer_.get(), &QTimer::timeout, [this] { ApplyVisibility(); });
    QObject::connect(notifier_.get(), &TNotifier::Delivered, balloonTimer_.get(),
                     [this](TNotifier::TRoute route, const QString &) {
                         // The floor at zero keeps an extra delivery report from making the count
                         // negative, which would never equal 0 in ApplyVisibility.
                         noticesUnrouted_ = std::max(0, noticesUnrouted_ - 1);
                         if (route == TNotifier::TRoute::TrayBalloon) {
                             balloonEnds_ = QDeadlineTimer(kBalloonMs);
                             balloonTimer_->start(kBalloonMs);
                         }
                         ApplyVisibility();
                     });
}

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
    visible_ = visible;
    ApplyVisibility();
}

void PlatformTrayShell::ApplyVisibility()
{
    // Showing takes effect at once; hiding needs no unrouted notice and a passed deadline. With
    // one notice unrouted, a hide request only changes visible_.
    if (visible_ || (noticesUnrouted_ == 0 && balloonEnds_.hasExpired()))
        tray_->SetVisible(visible_);
}

bool PlatformTrayShell::IconVisible() const
{
    return visible_;
}

void PlatformTrayShell::SetMenu(QMenu *menu)
{
    tray_->SetMenu(menu);
}

void PlatformTrayShell::ShowBalloon(const QString &text, BalloonIcon icon, int msecs)
{
    // Counted before Notify, so a delivery reported during that call finds its notice in the
    // count.
    ++noticesUnrouted_;
    notifier_->Notify(
        text, icon == BalloonIcon::Application ? TBalloonIcon::Application : TBalloonIcon::Information,
        msecs);
}

} // namespace monitor
