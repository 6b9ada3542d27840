#include "DialogSupport.h"

#include "common/gateway/SecurePin.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace monitor {

void ApplyTableFont(QWidget *widget)
{
    const QString family = Tx(TextKey::FontName).trimmed();
    bool ok = false;
    const int size = Tx(TextKey::FontSize).trimmed().toInt(&ok, 10);
    QFont font = QApplication::font();
    if (!family.isEmpty() && QFontDatabase::families().contains(family, Qt::CaseInsensitive))
        font.setFamily(family);
    if (ok && size > 0 && size < 72)
        font.setPointSize(size);
    widget->setFont(font);
}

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

QString FormatCount(const QString &text, int value)
{
    QString out = text;
    const qsizetype at = out.indexOf(QLatin1String("%d"));
    if (at >= 0)
        out.replace(at, 2, QString::number(value));
    return out;
}

QString PinAsText(const SecurePin &pin)
{
    return QString::fromUtf8(pin.Data());
}

} // namespace monitor
