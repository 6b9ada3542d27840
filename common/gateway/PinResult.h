// Which token library results speak about the PIN itself.
#pragma once

#include <cstdint>

// PKCS#11 results that say something about the PIN itself. Every other failure of a login is a
// key that went away or failed, which must not be reported as a wrong or locked PIN.
inline bool IsPinResult(int32_t rtn)
{
    switch (rtn) {
    case 0xA0: // CKR_PIN_INCORRECT
    case 0xA1: // CKR_PIN_INVALID
    case 0xA2: // CKR_PIN_LEN_RANGE
    case 0xA3: // CKR_PIN_EXPIRED
    case 0xA4: // CKR_PIN_LOCKED
        return true;
    default:
        return false;
    }
}
