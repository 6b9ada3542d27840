// The monitor's notification-area icon. The real one is a QSystemTrayIcon: a StatusNotifierItem
// where a watcher runs on the session bus, the X11 system tray otherwise. Program logic talks
// to this interface only, so tests can put a fake in its place.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QIcon;
class QMenu;

// The picture shown beside a balloon or notification.
enum class TBalloonIcon
{
    Information,
    Application, // the application's own icon
};

class TTrayIcon : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~TTrayIcon() override = default;

    // Whether the desktop offers a place for the icon right now (a StatusNotifierItem watcher
    // or an X11 tray). Without one the icon is never seen, but everything else keeps working.
    virtual bool IsTrayAvailable() const = 0;

    virtual void SetIcon(const QIcon &icon) = 0;
    virtual void SetToolTip(const QString &text) = 0;
    // The icon's context menu; the icon does not take ownership. A double click on the icon in
    // the X11 tray, or the primary click (Activate) on a StatusNotifierItem host, which has no
    // double click, triggers the menu's default action (QMenu::setDefaultAction). A plain click in
    // the X11 tray does nothing.
    virtual void SetMenu(QMenu *menu) = 0;

    virtual void SetVisible(bool visible) = 0;
    virtual bool IsVisible() const = 0;

    // Whether ShowBalloon can show anything now: a tray exists, it supports balloons and the
    // icon is visible.
    virtual bool CanShowBalloon() const = 0;
    // The icon's own balloon (the fallback when no notification service answers). Does nothing
    // when CanShowBalloon() is false.
    virtual void ShowBalloon(const QString &title, const QString &text, TBalloonIcon icon, int timeoutMs) = 0;

signals:
    // The default action of the menu was run from the icon (double click or Activate).
    void DefaultActionTriggered();
};

// The real tray icon, hidden until SetVisible(true). Needs a QApplication.
std::unique_ptr<TTrayIcon> CreateTrayIcon();
