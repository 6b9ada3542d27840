/*
 * Picks the picture file that suits the screen's pixel density and loads it, falling back to the
 * plain file when a denser variant is absent or unreadable.
 */
#include "common/ui/Pictures.h"

#include <QBitmap>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cmath>

QString SharpPictureFile(const QString &path)
{
    // Rounded up, so 1.5 looks for @2x first; a ratio of 4 is capped at 3.
    const int wanted = std::clamp(static_cast<int>(std::ceil(qApp->devicePixelRatio())), 1, 3);
    const QFileInfo file(path);
    const QString suffix = file.suffix();
    const QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    for (int ratio = wanted; ratio >= 2; --ratio) {
        const QString variant = stem + QStringLiteral("@%1x").arg(ratio) +
                                (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
        if (QFileInfo::exists(variant))
            return variant;
    }
    return path;
}

QPixmap LoadSharpPicture(const QString &path)
{
    // The plain file must exist even when a variant does.
    if (!QFileInfo::exists(path))
        return {};
    // QImageReader sets the device pixel ratio from the file's @Nx name.
    QImage image = QImageReader(SharpPictureFile(path)).read();
    if (image.isNull())
        image = QImageReader(path).read();
    if (image.isNull())
        return {};
    QPixmap pixmap = QPixmap::fromImage(image);
    if (path.endsWith(QLatin1String(".bmp"), Qt::CaseInsensitive))
        pixmap.setMask(pixmap.createMaskFromColor(Qt::white, Qt::MaskInColor));
    return pixmap;
}
