// Balloons of the monitor. They go to the desktop's notification service
// (org.freedesktop.Notifications on the session bus) so they reach the notification list on
// every desktop, GNOME without a tray included. When the service is missing, fails or does not
// answer in time, the tray icon's own balloon shows the text instead; with neither, the text is
// dropped. Notify never waits for the bus: the call is asynchronous, so a slow or missing
// service never holds up the window thread.
#pragma once

#include "TrayIcon.h"

#include <QObject>
#include <QString>

#include <memory>

class QIcon;

class TNotifier : public QObject
{
    Q_OBJECT
public:
    // Every balloon of the monitor is shown for 10 seconds.
    static constexpr int kBalloonTimeoutMs = 10000;

    enum class TRoute
    {
        Bus,         // the notification service accepted it
        TrayBalloon, // the tray icon's own balloon showed it
        Dropped,     // nothing could show it
    };
    Q_ENUM(TRoute)

    using QObject::QObject;
    ~TNotifier() override = default;

    // The application name the notification service shows (the program's caption); may change
    // with the interface language.
    virtual void SetApplicationName(const QString &name) = 0;
    // The picture used for TBalloonIcon::Application, sent to the service as raw image data
    // (48 by 48); while none is set, such balloons carry the information icon.
    virtual void SetApplicationIcon(const QIcon &icon) = 0;

    // Shows text with an empty title. Returns at once; Delivered reports the outcome later.
    virtual void Notify(const QString &text, TBalloonIcon icon, int timeoutMs = kBalloonTimeoutMs) = 0;

signals:
    // Emitted once per Notify, on the thread that called it.
    void Delivered(TNotifier::TRoute route, const QString &text);
};

// The real notifier over the session bus, falling back to fallback's balloon (which may be
// null, and must outlive the notifier when it is not). replyTimeoutMs bounds the wait for the
// service's answer before the fallback is used.
std::unique_ptr<TNotifier> CreateNotifier(TTrayIcon *fallback, int replyTimeoutMs = 5000);
