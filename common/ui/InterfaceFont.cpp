/*
 * Takes the interface font's family and size from two interface texts and sizes windows to match.
 * An unusable family or size leaves that part of the application font unchanged, independently of
 * the other. Nothing is cached: each call builds the font anew.
 */
#include "common/ui/InterfaceFont.h"

#include "common/texts/InterfaceTexts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace {

// The point size every window's designed size was drawn for (FontSize in the shipped languages).
constexpr double kDesignedPointSize = 9.0;

} // namespace

QFont InterfaceFont()
{
    const QString family = Tx(TextKey::FontName).trimmed();
    bool ok = false;
    const int size = Tx(TextKey::FontSize).trimmed().toInt(&ok, 10);
    QFont font = QApplication::font();
    if (!family.isEmpty() && QFontDatabase::families().contains(family, Qt::CaseInsensitive))
        font.setFamily(family);
    if (ok && size > 0 && size < 72)
        font.setPointSize(size);
    return font;
}

double InterfaceFontScale()
{
    const double points = InterfaceFont().pointSizeF();
    // At 12 points the scale is about 1.33, while 8 points stays at 1.0; a font sized in pixels
    // reports -1 points and also gives 1.0.
    return points > 0 ? std::max(1.0, points / kDesignedPointSize) : 1.0;
}

QSize SizeForInterfaceFont(const QWidget *window, QSize designed)
{
    const double scale = InterfaceFontScale();
    QSize size(static_cast<int>(designed.width() * scale), static_cast<int>(designed.height() * scale));
    if (const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize());
    // These minimums come last and so override the screen limit: 900 wide at scale 2 becomes 1800,
    // is cut to 800 on an 800-wide screen, then returns to 900.
    return size.expandedTo(designed).expandedTo(window->minimumSizeHint());
}

void ApplyInterfaceFont(QWidget *window)
{
    window->setFont(InterfaceFont());
}
