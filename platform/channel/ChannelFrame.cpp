/*
 * Turns text into a complete frame and a payload back into text; decoding expects the count
 * already stripped and rejects malformed input.
 */
#include "ChannelFrame.h"

#include <QtEndian>

QByteArray EncodeFrame(const QString &text)
{
    QByteArray payload;
    payload.reserve((text.size() + 1) * 2);
    for (const QChar c : text) {
        // Shifting puts the low byte first on any host: U+0041 becomes 41 00.
        const char16_t u = c.unicode();
        payload.append(static_cast<char>(u & 0xFF));
        payload.append(static_cast<char>(u >> 8));
    }
    payload.append('\0').append('\0');
    QByteArray frame(4, '\0');
    // For "Hi" the count is 6, two units plus the zero, and the frame 10 bytes.
    qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), frame.data());
    return frame + payload;
}

std::optional<QString> DecodePayload(const QByteArray &payload)
{
    if (payload.size() < 2 || payload.size() % 2 != 0)
        return std::nullopt;
    QString text;
    bool terminated = false;
    for (qsizetype i = 0; i + 1 < payload.size(); i += 2) {
        // Without the uchar casts, bytes from 0x80 up could sign-extend and corrupt the unit.
        const char16_t u =
            static_cast<char16_t>(static_cast<uchar>(payload[i]) | (static_cast<uchar>(payload[i + 1]) << 8));
        if (u == 0) {
            terminated = true;
            break;
        }
        text.append(QChar(u));
    }
    if (!terminated)
        return std::nullopt;
    // Unpaired surrogates make the text invalid UTF-16.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return std::nullopt;
            // Skips the low half, which would otherwise be rejected as unpaired.
            ++i;
        } else if (c.isLowSurrogate()) {
            return std::nullopt;
        }
    }
    return text;
}
