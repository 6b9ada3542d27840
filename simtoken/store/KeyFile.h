// Text form of a key record, one field per line:
//
//   SIMTOKEN-KEY 1
//   serial SIM0000000000001
//   label Demo%20Key            (text values are percent-encoded: '%', blanks, controls, >0x7E)
//   ...
//   container Demo%20Exchange
//   pair <container> <spec> <alg> <id> <private key> <public key> <certificate>   (hex, "-" empty)
//   sensor <kind> <finger> <not-before ms>
//   end <SHA-256 of everything before this line, hex>
//
// The checksum line makes a truncated or altered file an unusable key instead of a wrong one.
#pragma once

#include "KeyStore.h"

#include <string>
#include <string_view>

namespace simtoken {

inline constexpr std::size_t kMaxKeyFileSize = 4 * 1024 * 1024;

std::string serializeKey(const KeyRecord &record);

// Parses a key file. Returns false (and leaves `out` unspecified) for anything that is not a
// complete, consistent record. `verifyChecksum` is off only for the fuzz target.
bool parseKey(std::string_view text, KeyRecord &out, bool verifyChecksum = true);

std::string toHex(const Bytes &bytes);
bool fromHex(std::string_view hex, Bytes &out);

} // namespace simtoken
