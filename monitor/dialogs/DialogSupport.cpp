/*
 * Creates the dialogs' labels and buttons under fixed object names, gives controls accessible
 * names from text keys, and centres windows.
 */
#include "DialogSupport.h"

#include "common/ui/Accessibility.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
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
    // The frame includes the title bar, and move() places a window by its frame corner, so both
    // use the same coordinates.
    QRect frame = widget->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    widget->move(frame.topLeft());
}

QString WithColon(TextKey key)
{
    return Tx(key) + QLatin1Char(':');
}

QLabel *NamedLabel(const char *name, QWidget *parent)
{
    // A non-null parent deletes the label; otherwise the caller must.
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

QPushButton *NamedButton(const char *name, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

QString SpokenTextOf(TextKey key)
{
    const QString shown = a11y::SpokenText(Tx(key));
    // Tested after SpokenText, so a text it reduces to nothing also falls back.
    return shown.isEmpty() ? a11y::SpokenText(BuiltInText(key)) : shown;
}

void NameAsShown(QWidget *widget, TextKey key)
{
    // The name doesn't follow later text changes; call again after each.
    widget->setAccessibleName(SpokenTextOf(key));
}

} // namespace monitor
