// Command APDUs (ISO 7816-4): the four cases in short and extended form.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace simtoken::piv {

using Bytes = std::vector<std::uint8_t>;

struct Apdu
{
    std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    Bytes data;
    std::size_t le = 0; // expected length; 256 (short) or 65536 (extended) for a zero Le
    bool hasLe = false;
    bool extended = false;
};

// Parses a command APDU; nullopt when its length bytes do not match its size.
std::optional<Apdu> parseApdu(const std::uint8_t *bytes, std::size_t size);

// Status words.
namespace sw {
inline constexpr std::uint16_t kOk = 0x9000;
inline constexpr std::uint16_t kWrongLength = 0x6700;
inline constexpr std::uint16_t kLastOfChainExpected = 0x6883;
inline constexpr std::uint16_t kSecurityNotSatisfied = 0x6982;
inline constexpr std::uint16_t kPinBlocked = 0x6983;
inline constexpr std::uint16_t kReferenceNotUsable = 0x6984;
inline constexpr std::uint16_t kConditionsNotSatisfied = 0x6985;
inline constexpr std::uint16_t kWrongData = 0x6A80;
inline constexpr std::uint16_t kNotFound = 0x6A82;
inline constexpr std::uint16_t kNoMemory = 0x6A84;
inline constexpr std::uint16_t kWrongP1P2 = 0x6A86;
inline constexpr std::uint16_t kReferenceNotFound = 0x6A88;
inline constexpr std::uint16_t kInsNotSupported = 0x6D00;
inline constexpr std::uint16_t kClaNotSupported = 0x6E00;
inline constexpr std::uint16_t kNoDiagnosis = 0x6F00;
} // namespace sw

} // namespace simtoken::piv
