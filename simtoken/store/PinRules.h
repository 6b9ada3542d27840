// PinRules: how a key's PINs are kept and checked. A PIN is stored as a salted PBKDF2 hash with a
// retry counter; one check (verify) is shared by the PKCS#11 and the SKF side so that both count
// against the same counter. The record functions do no file access; the store-level ones run as
// one locked read-modify-write of the key.
#pragma once

#include "KeyStore.h"

#include <string_view>

namespace simtoken {

class PinRules
{
public:
    explicit PinRules(const KeyStore &store) : store_(store) {}

    // On a record: see setPin, pinMatches, verifyPinInRecord and changePinInRecord (KeyStore.h).
    static void set(PinRecord &pin, std::string_view value);
    static bool matches(const PinRecord &pin, std::string_view value);
    static PinResult verify(KeyRecord &key, PinType type, std::string_view pin);
    static PinResult change(KeyRecord &key, PinType type, std::string_view oldPin, std::string_view newPin);

    // On a stored key, saved when a counter or the PIN changed.
    PinResult verify(std::string_view serial, PinType type, std::string_view pin) const;
    PinResult change(std::string_view serial, PinType type, std::string_view oldPin,
                     std::string_view newPin) const;

private:
    const KeyStore &store_;
};

} // namespace simtoken
