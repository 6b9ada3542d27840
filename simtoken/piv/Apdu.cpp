/*
 * Works out from the total size and the fifth byte which command layout was sent, then copies
 * header, data and expected length into an Apdu. An accepted layout accounts for the exact byte
 * count, so one byte too few or too many gives nullopt and not a partial result.
 */
#include "Apdu.h"

namespace simtoken::piv {

std::optional<Apdu> parseApdu(const std::uint8_t *b, std::size_t size)
{
    if (size < 4)
        return std::nullopt;
    Apdu a;
    a.cla = b[0];
    a.ins = b[1];
    a.p1 = b[2];
    a.p2 = b[3];
    if (size == 4) // case 1
        return a;
    if (size == 5) { // case 2, short
        a.hasLe = true;
        a.le = b[4] == 0 ? 256 : b[4];
        return a;
    }
    if (b[4] != 0) { // case 3 or 4, short
        std::size_t lc = b[4];
        // With Lc 8, size 13 is header, Lc and data, and size 14 adds the Le byte.
        if (size == 5 + lc || size == 6 + lc) {
            a.data.assign(b + 5, b + 5 + lc);
            if (size == 6 + lc) {
                a.hasLe = true;
                a.le = b[5 + lc] == 0 ? 256 : b[5 + lc];
            }
            return a;
        }
        return std::nullopt;
    }
    // Extended: 00 then two length bytes.
    a.extended = true;
    if (size < 7)
        return std::nullopt;
    std::size_t first = (std::size_t(b[5]) << 8) | b[6];
    if (size == 7) { // case 2, extended
        a.hasLe = true;
        a.le = first == 0 ? 65536 : first;
        return a;
    }
    // More than seven bytes means data must follow, which an Lc of zero contradicts.
    if (first == 0)
        return std::nullopt;
    if (size == 7 + first || size == 9 + first) {
        a.data.assign(b + 7, b + 7 + first);
        if (size == 9 + first) {
            std::size_t le = (std::size_t(b[7 + first]) << 8) | b[8 + first];
            a.hasLe = true;
            a.le = le == 0 ? 65536 : le;
        }
        return a;
    }
    return std::nullopt;
}

} // namespace simtoken::piv
