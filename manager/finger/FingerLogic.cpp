/*
 * Turns the key's raw finger list into marks, a yes or no, or a list of fingers to delete, and
 * converts statuses and remote unlock codes to and from text. The three list readers first ask
 * IsFlagForm how the entries are to be read. The functions keep no state between calls, and a text
 * without the expected placeholder comes back unchanged.
 */
#include "FingerLogic.h"

#include "InterfaceTexts.h"

#include <QRegularExpression>

namespace manager {

namespace {

// Limits the reported length to 255, so a larger value cannot carry the scans further into the
// list.
ULONG ScannedLength(const TSkfFingerInfo &info)
{
    return std::min<ULONG>(info.listLength, 255);
}

} // namespace

// An empty list counts as flag form. The list {1} fits both forms and means finger 1 in either,
// while {2, 7} is in number form because 2 is above 1.
bool IsFlagForm(const TSkfFingerInfo &info)
{
    const ULONG length = ScannedLength(info);
    for (ULONG k = 0; k < length; ++k) {
        if (info.list[k] > 1)
            return false;
    }
    return true;
}

std::array<bool, kFingerCount> EnrolledFingers(const TSkfFingerInfo &info)
{
    std::array<bool, kFingerCount> marks{};
    const ULONG length = ScannedLength(info);
    if (IsFlagForm(info)) {
        for (ULONG k = 0; k < std::min<ULONG>(length, kFingerCount); ++k)
            marks[k] = info.list[k] == 1;
        return marks;
    }
    // With {2, 7, 12} this marks indexes 1 and 6 and skips 12. A finger named twice just sets the
    // same mark again.
    for (ULONG k = 0; k < length; ++k) {
        const int finger = info.list[k];
        if (finger >= 1 && finger <= kFingerCount)
            marks[static_cast<size_t>(finger - 1)] = true;
    }
    return marks;
}

bool FingerIsEnrolled(const TSkfFingerInfo &info, int finger)
{
    if (finger < 1 || finger > kFingerCount)
        return false;
    if (IsFlagForm(info))
        return info.list[finger - 1] == 1;
    for (int k = 0; k < kFingerCount; ++k) {
        if (info.list[k] == finger)
            return true;
    }
    return false;
}

// Flags {0, 1, 1} followed by zeros give fingers 2 and 3; numbers {3, 0, 7} followed by zeros give
// 3 and 7. The order is that of the list, and a number listed twice is returned twice.
QList<ULONG> FingersToDelete(const TSkfFingerInfo &info)
{
    QList<ULONG> fingers;
    const bool flags = IsFlagForm(info);
    for (int k = 0; k < kFingerCount; ++k) {
        if (info.list[k] != 0)
            fingers << (flags ? ULONG(k + 1) : ULONG(info.list[k]));
    }
    return fingers;
}

QString FormatHexStatus(const QString &text, ULONG status)
{
    static const QRegularExpression conversion(QStringLiteral("%[-+ #0]*(\\d*)(?:\\.(\\d+))?([xX])"));
    const QRegularExpressionMatch m = conversion.match(text);
    if (!m.hasMatch())
        return text;
    // A missing width or precision is captured as empty text and counts as 0. With "%.8x" a status
    // of 10 becomes 0000000a; with "%x" it is just a. The padding stops at 16 digits and never
    // shortens a longer number.
    const int digits = std::max(m.captured(1).toInt(), m.captured(2).toInt());
    QString hex = QString::number(status, 16).rightJustified(std::min(digits, 16), QLatin1Char('0'));
    if (m.captured(3) == QLatin1String("X"))
        hex = hex.toUpper();
    QString out = text;
    out.replace(m.capturedStart(), m.capturedLength(), hex);
    return out;
}

QString FormatError(ULONG status)
{
    return FormatHexStatus(Tx(TextKey::P_FormatError), status);
}

QString FormatDecimalStatus(const QString &text, ULONG status)
{
    const qsizetype at = text.indexOf(QLatin1String("%d"));
    if (at < 0)
        return text;
    QString out = text;
    out.replace(at, 2, QString::number(status));
    return out;
}

// Reads exactly kUnlockRequestBytes bytes, so the caller must supply that many. Each gives two
// digits, 10 becoming 0A.
QString RequestCodeText(const BYTE *request)
{
    QString text;
    for (int i = 0; i < kUnlockRequestBytes; ++i)
        text += QStringLiteral("%1").arg(request[i], 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

UnlockResponse DecodeUnlockResponse(const QString &text)
{
    UnlockResponse r;
    const qsizetype bytes8 = text.toLocal8Bit().size();
    if (bytes8 > 2 * kUnlockResponseBytes) {
        r.tooLong = true;
        return r;
    }
    // "1A2" has one whole pair: byte 0 becomes 0x1A, the 2 is dropped, and length is 3 / 2 = 1.
    // Bytes without a pair keep their initial 0.
    const qsizetype pairs = std::min<qsizetype>(text.size() / 2, kUnlockResponseBytes);
    for (qsizetype i = 0; i < pairs; ++i) {
        bool ok = false;
        const uint value = text.mid(2 * i, 2).toUInt(&ok, 16);
        // toUInt accepts a sign or blanks ("+1", " 1"); a byte is two hexadecimal digits.
        const bool digits = ok && text[2 * i].isLetterOrNumber() && text[2 * i + 1].isLetterOrNumber();
        r.bytes[static_cast<size_t>(i)] = digits ? static_cast<BYTE>(value) : 0;
    }
    r.length = static_cast<ULONG>(bytes8 / 2);
    return r;
}

QString ResponseTooLongText()
{
    return Tx(TextKey::P_Resporse) + QStringLiteral(": ") + Tx(TextKey::K_Len_Error);
}

} // namespace manager
