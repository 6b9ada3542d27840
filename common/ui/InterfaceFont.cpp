#include "common/ui/InterfaceFont.h"

#include "common/texts/InterfaceTexts.h"

#include <QApplication>
#include <QFontDatabase>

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
