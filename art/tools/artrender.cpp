// Renders the product's SVG pictures to the raster files the programs load:
//   artrender SVG OUT WIDTH HEIGHT [BACKGROUND]     PNG, JPEG or BMP by OUT's extension
// (render.sh assembles the frames of animated pictures into GIFs with ImageMagick.)
// BACKGROUND (#rrggbb) fills the picture first; JPEG and BMP have no transparency and get
// white when none is given.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

namespace {

QImage render(QSvgRenderer &svg, int w, int h, const QColor &background)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(background.isValid() ? background : QColor(Qt::transparent));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    svg.render(&p, QRectF(0, 0, w, h));
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}

int fail(const char *what)
{
    std::fprintf(stderr, "artrender: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Only the tool's own messages matter; Qt's notes about the session are noise here.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type >= QtCriticalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(msg));
    });
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5)
        return fail("usage: artrender SVG OUT WIDTH HEIGHT [#background]");
    QSvgRenderer svg(args[1]);
    if (!svg.isValid())
        return fail("cannot read the SVG");
    const int w = args[3].toInt(), h = args[4].toInt();
    if (w <= 0 || h <= 0)
        return fail("bad size");
    QColor background = args.size() > 5 ? QColor(args[5]) : QColor();
    const QString out = args[2];
    const bool opaque = out.endsWith(QLatin1String(".jpg")) || out.endsWith(QLatin1String(".bmp"));
    if (opaque && !background.isValid())
        background = Qt::white;
    QImage img = render(svg, w, h, background);
    if (opaque)
        img = img.convertToFormat(QImage::Format_RGB32);
    if (!img.save(out, nullptr, out.endsWith(QLatin1String(".jpg")) ? 92 : -1))
        return fail("cannot write the picture");
    return 0;
}
