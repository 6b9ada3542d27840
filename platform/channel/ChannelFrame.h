// The wire form of one command: a 32-bit little-endian byte count, then the text as UTF-16LE
// followed by one 16-bit zero (the byte count includes the zero). The receiver answers one
// acknowledgement byte after it has handled the text.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

inline constexpr quint32 kMaxFramePayload = 64 * 1024;
inline constexpr char kFrameAck = 0x06;

QByteArray EncodeFrame(const QString &text);

// The longest text one frame holds, in UTF-16 code units (the payload also carries the zero).
inline constexpr qsizetype kMaxFrameText = kMaxFramePayload / 2 - 1;
inline bool FitsInOneFrame(const QString &text)
{
    return text.size() <= kMaxFrameText;
}

// Validates a payload (the bytes after the count): even length, at least the terminating zero,
// valid UTF-16. The text ends at the first zero, as the receiver reads it zero-terminated.
// std::nullopt for a malformed payload.
std::optional<QString> DecodePayload(const QByteArray &payload);
