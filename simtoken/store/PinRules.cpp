/*
 * Sets and checks PINs as salted hashes with a retry counter. The static functions change a record
 * in memory, while the members of the same name run them inside KeyStore::update and carry the
 * outcome out in a captured variable. A change goes through verify first, so a wrong old PIN costs
 * a retry just as a failed login does.
 */
#include "PinRules.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace simtoken {
namespace {

// A test device: few iterations keep every login fast.
constexpr int kPbkdf2Iterations = 2000;

Bytes hashPin(const Bytes &salt, std::string_view pin)
{
    Bytes out(32);
    if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(),
                          static_cast<int>(salt.size()), kPbkdf2Iterations, EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1)
        out.clear();
    return out;
}

} // namespace

void PinRules::set(PinRecord &pin, std::string_view value)
{
    pin.salt = randomBytes(16);
    pin.hash = hashPin(pin.salt, value);
    pin.remaining = pin.maxRetries;
}

bool PinRules::matches(const PinRecord &pin, std::string_view value)
{
    if (!pin.isSet())
        return false;
    Bytes h = hashPin(pin.salt, value);
    // Sizes are compared first because CRYPTO_memcmp reads the same length from both; its time
    // does not depend on where they differ. A failed hash is empty and so never matches.
    return h.size() == pin.hash.size() && CRYPTO_memcmp(h.data(), pin.hash.data(), h.size()) == 0;
}

PinResult PinRules::verify(KeyRecord &key, PinType type, std::string_view value)
{
    PinRecord &pin = key.pin(type);
    if (!pin.isSet())
        return {Status::PinNotSet, 0};
    // Tested before the hash: even the right PIN cannot lift a lock, and lowering an unsigned 0
    // would wrap around.
    if (pin.remaining == 0)
        return {Status::PinLocked, 0};
    if (!matches(pin, value)) {
        --pin.remaining;
        // With 2 left a wrong PIN gives PinIncorrect and 1; the next gives PinLocked and 0.
        return {pin.remaining == 0 ? Status::PinLocked : Status::PinIncorrect, pin.remaining};
    }
    pin.remaining = pin.maxRetries;
    return {Status::Ok, pin.remaining};
}

PinResult PinRules::change(KeyRecord &key, PinType type, std::string_view oldPin, std::string_view newPin)
{
    PinResult r = verify(key, type, oldPin);
    if (r.status != Status::Ok)
        return r;
    std::uint32_t mn = type == PinType::User ? key.minPinLength : key.minSoPinLength;
    std::uint32_t mx = type == PinType::User ? key.maxPinLength : key.maxSoPinLength;
    // Lengths are in bytes, so a multi-byte UTF-8 character counts more than once. The old PIN has
    // already reset the counter by now.
    if (newPin.size() < mn || newPin.size() > mx)
        return {Status::PinLenRange, r.remaining};
    set(key.pin(type), newPin);
    if (type == PinType::User)
        key.defaultPin = false;
    return {Status::Ok, key.pin(type).remaining};
}

PinResult PinRules::verify(std::string_view serial, PinType type, std::string_view pin) const
{
    PinResult result{Status::IoError, 0};
    Status s = store_.update(serial, [&](KeyRecord &k) {
        result = verify(k, type, pin);
        // Nothing changes on a locked or unset PIN, or on a right PIN with a full counter.
        return Status::Ok;
    });
    // If the update failed, the captured result may describe a change that was not saved, so the
    // store's status replaces it.
    if (s != Status::Ok)
        return {s, 0};
    return result;
}

PinResult PinRules::change(std::string_view serial, PinType type, std::string_view oldPin,
                           std::string_view newPin) const
{
    PinResult result{Status::IoError, 0};
    Status s = store_.update(serial, [&](KeyRecord &k) {
        result = change(k, type, oldPin, newPin);
        // Ok even after a wrong old PIN, so that the lowered counter is saved.
        return Status::Ok;
    });
    if (s != Status::Ok)
        return {s, 0};
    return result;
}

} // namespace simtoken
