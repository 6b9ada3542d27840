// Small text formatting rules of the key information page, kept apart so they can be tested
// without a window.
#pragma once

#include "InterfaceTexts.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace manager {

// Storage size: kilobytes rounded half to even; up to 1000 KB "%d KB", above "%.2f MB". A size
// the module does not report (the library's -1, also as the unsigned 0xFFFFFFFF) is empty.
QString FormatSize(int64_t bytes);
// A count or length in decimal; empty for a value the module does not report (negative: the
// library's -1 for CK_UNAVAILABLE_INFORMATION or a retry count it cannot tell).
QString FormatReported(int32_t value);
// Hardware or firmware version: major in the bits above the low byte, minor in the low byte,
// shown as "%d.%.2d".
QString FormatVersion(int32_t value);
// A zero-terminated UTF-8 field of a fixed-size record as text; invalid sequences become
// replacement characters and reading never runs past the field.
QString Utf8Field(const char *field, size_t capacity);
// An 8-bit field as text (manufacturer, model, serial): read as UTF-8 with replacement characters.
inline QString TextField(const char *field, size_t capacity)
{
    return Utf8Field(field, capacity);
}
// A token library result as the manager shows it: 8 upper-case hexadecimal digits.
QString HexCode(int32_t result);

} // namespace manager
