// Renders the product's SVG pictures to the raster files the programs load:
//   artrender SVG OUT WIDTH HEIGHT [BACKGROUND]     PNG, JPEG or BMP by OUT's extension
//   artrender --gif SVG OUT WIDTH HEIGHT FRAMES FPS animated GIF of the SVG's animation
// BACKGROUND (#rrggbb) fills the picture first; JPEG and BMP have no transparency and get
// white when none is given.
#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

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

// GIF writer: one global palette of up to 255 colours (the most frequent 15-bit colours of all
// frames, nearest match for the rest) plus one transparent entry, LZW-compressed frames.
class GifWriter
{
public:
    explicit GifWriter(const std::vector<QImage> &frames) : frames_(frames) { buildPalette(); }

    QByteArray encode(int delayCs) const
    {
        const int w = frames_.front().width(), h = frames_.front().height();
        QByteArray out("GIF89a");
        put16(out, w);
        put16(out, h);
        out.append(char(0xF7)); // global colour table of 256 entries
        out.append(char(0));
        out.append(char(0));
        for (int i = 0; i < 256; ++i) {
            const QRgb c = i < int(palette_.size()) ? palette_[i] : 0;
            out.append(char(qRed(c)));
            out.append(char(qGreen(c)));
            out.append(char(qBlue(c)));
        }
        // Loop for ever.
        out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
        for (const QImage &frame : frames_) {
            out.append("\x21\xF9\x04", 3);
            out.append(char(0x09)); // restore to background, transparent index present
            put16(out, delayCs);
            out.append(char(kTransparent));
            out.append(char(0));
            out.append(char(0x2C));
            put16(out, 0);
            put16(out, 0);
            put16(out, w);
            put16(out, h);
            out.append(char(0));
            out.append(char(8)); // LZW minimum code size
            const QByteArray data = lzw(indexes(frame));
            for (qsizetype i = 0; i < data.size(); i += 255) {
                const QByteArray block = data.mid(i, 255);
                out.append(char(block.size()));
                out.append(block);
            }
            out.append(char(0));
        }
        out.append(char(0x3B));
        return out;
    }

private:
    static constexpr int kTransparent = 255;

    static void put16(QByteArray &out, int v)
    {
        out.append(char(v & 0xFF));
        out.append(char((v >> 8) & 0xFF));
    }
    static int key15(QRgb c) { return ((qRed(c) >> 3) << 10) | ((qGreen(c) >> 3) << 5) | (qBlue(c) >> 3); }

    void buildPalette()
    {
        struct Sum
        {
            long long n = 0, r = 0, g = 0, b = 0;
        };
        std::map<int, Sum> buckets;
        for (const QImage &f : frames_)
            for (int y = 0; y < f.height(); ++y)
                for (int x = 0; x < f.width(); ++x) {
                    const QRgb c = f.pixel(x, y);
                    if (qAlpha(c) < 128)
                        continue;
                    Sum &s = buckets[key15(c)];
                    ++s.n;
                    s.r += qRed(c);
                    s.g += qGreen(c);
                    s.b += qBlue(c);
                }
        std::vector<std::pair<long long, QRgb>> ranked;
        for (const auto &[k, s] : buckets)
            ranked.push_back({s.n, qRgb(int(s.r / s.n), int(s.g / s.n), int(s.b / s.n))});
        std::sort(ranked.begin(), ranked.end(), [](auto &a, auto &b) { return a.first > b.first; });
        for (size_t i = 0; i < ranked.size() && i < kTransparent; ++i)
            palette_.push_back(ranked[i].second);
        while (palette_.size() < kTransparent)
            palette_.push_back(qRgb(0, 0, 0));
    }

    int nearest(QRgb c) const
    {
        int best = 0;
        long long bestD = -1;
        for (int i = 0; i < int(palette_.size()); ++i) {
            const long long dr = qRed(c) - qRed(palette_[i]), dg = qGreen(c) - qGreen(palette_[i]),
                            db = qBlue(c) - qBlue(palette_[i]);
            const long long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
            if (bestD < 0 || d < bestD) {
                bestD = d;
                best = i;
            }
        }
        return best;
    }

    std::vector<uint8_t> indexes(const QImage &f) const
    {
        std::map<QRgb, int> cache;
        std::vector<uint8_t> out;
        out.reserve(size_t(f.width()) * f.height());
        for (int y = 0; y < f.height(); ++y)
            for (int x = 0; x < f.width(); ++x) {
                const QRgb c = f.pixel(x, y);
                if (qAlpha(c) < 128) {
                    out.push_back(kTransparent);
                    continue;
                }
                const QRgb opaque = c | 0xFF000000u;
                auto it = cache.find(opaque);
                if (it == cache.end())
                    it = cache.emplace(opaque, nearest(opaque)).first;
                out.push_back(uint8_t(it->second));
            }
        return out;
    }

    static QByteArray lzw(const std::vector<uint8_t> &pixels)
    {
        const int clear = 256, end = 257;
        QByteArray out;
        unsigned bitBuf = 0;
        int bitCount = 0, codeSize = 9, next = 258;
        auto putCode = [&](int code) {
            bitBuf |= unsigned(code) << bitCount;
            bitCount += codeSize;
            while (bitCount >= 8) {
                out.append(char(bitBuf & 0xFF));
                bitBuf >>= 8;
                bitCount -= 8;
            }
        };
        std::map<std::pair<int, int>, int> dict;
        putCode(clear);
        int prefix = -1;
        for (uint8_t px : pixels) {
            if (prefix < 0) {
                prefix = px;
                continue;
            }
            const auto it = dict.find({prefix, px});
            if (it != dict.end()) {
                prefix = it->second;
                continue;
            }
            putCode(prefix);
            if (next < 4096) {
                dict[{prefix, px}] = next++;
                if (next > (1 << codeSize) && codeSize < 12)
                    ++codeSize;
            } else {
                putCode(clear);
                dict.clear();
                next = 258;
                codeSize = 9;
            }
            prefix = px;
        }
        if (prefix >= 0)
            putCode(prefix);
        putCode(end);
        if (bitCount > 0)
            out.append(char(bitBuf & 0xFF));
        return out;
    }

    const std::vector<QImage> &frames_;
    std::vector<QRgb> palette_;
};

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
    if (args.size() >= 8 && args[1] == QLatin1String("--gif")) {
        QSvgRenderer svg(args[2]);
        if (!svg.isValid())
            return fail("cannot read the SVG");
        const int w = args[4].toInt(), h = args[5].toInt(), frames = args[6].toInt(), fps = args[7].toInt();
        if (w <= 0 || h <= 0 || frames <= 0 || fps <= 0)
            return fail("bad size, frame count or rate");
        svg.setFramesPerSecond(fps);
        std::vector<QImage> images;
        for (int i = 0; i < frames; ++i) {
            svg.setCurrentFrame(i);
            images.push_back(render(svg, w, h, QColor()));
        }
        QFile out(args[3]);
        if (!out.open(QIODevice::WriteOnly) || out.write(GifWriter(images).encode(100 / fps)) < 0)
            return fail("cannot write the GIF");
        return 0;
    }
    if (args.size() < 5)
        return fail("usage: artrender SVG OUT WIDTH HEIGHT [#background] | --gif SVG OUT W H FRAMES FPS");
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
