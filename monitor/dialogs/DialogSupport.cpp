#include "DialogSupport.h"

#include "common/gateway/SecurePin.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace monitor {

void CentreOnScreen(QWidget *widget)
{
    QScreen *screen = widget->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = widget->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    widget->move(frame.topLeft());
}

QString WithColon(TextKey key)
{
    return Tx(key) + QLatin1Char(':');
}

QString PinAsText(const SecurePin &pin)
{
    return QString::fromUtf8(pin.Data());
}

} // namespace monitor
