#include "Formatting.h"

#include <QStringDecoder>
#include <cmath>
#include <cstring>

namespace manager {

QString FormatSize(int64_t bytes)
{
    // The token library reports a size the module does not know as -1; read as an unsigned
    // 32-bit size it arrives here as 0xFFFFFFFF.
    if (bytes < 0 || bytes == int64_t{0xFFFFFFFF})
        return QString();
    // std::nearbyint rounds halves to the even neighbour in the default rounding mode.
    const double kb = std::nearbyint(static_cast<double>(bytes) / 1024.0);
    if (kb <= 1000.0)
        return QStringLiteral("%1 KB").arg(static_cast<long long>(kb));
    return QString::asprintf("%.2f MB", kb / 1024.0);
}

QString FormatReported(int32_t value)
{
    return value < 0 ? QString() : QString::number(value);
}

QString FormatVersion(int32_t value)
{
    return QString::asprintf("%d.%.2d", value / 256, value % 256);
}

QString Utf8Field(const char *field, size_t capacity)
{
    const size_t len = strnlen(field, capacity);
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder.decode(QByteArrayView(field, static_cast<qsizetype>(len)));
}

QString HexCode(int32_t result)
{
    return QStringLiteral("%1").arg(static_cast<uint32_t>(result), 8, 16, QLatin1Char('0')).toUpper();
}

} // namespace manager
