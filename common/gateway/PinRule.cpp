/*
 * Turns a key's reported length limits into usable ones and decides, before a PIN is sent, whether
 * the new PIN or the key itself stops the step. CheckNewPin works on the PIN bytes alone, while
 * CheckBeforePinStep asks the gateway for the PIN state each time and keeps nothing between calls.
 */
#include "common/gateway/PinRule.h"

#include "common/gateway/TokenGatewayApi.h"

#include <algorithm>

namespace {

// The pinType value that selects the user PIN in token_get_pin_state.
constexpr int32_t kUserPin = 1;

} // namespace

PinLimits PinLimitsOf(int32_t keyMin, int32_t keyMax)
{
    PinLimits limits;
    // The minimum is settled first because the maximum is judged against it: 4 and 32 stay 4 to
    // 32, -1 and -1 become 1 to 16, 6 and 4 become 6 to 16, and 20 and 8 become 20 to 20.
    limits.min = std::max<int32_t>(keyMin, 1);
    limits.max = keyMax >= limits.min ? keyMax : std::max(PinFieldChars, limits.min);
    return limits;
}

PinLimits PinLimitsOf(const TKeyInfo &key)
{
    return PinLimitsOf(key.minPinLength, key.maxPinLength);
}

bool PinFieldsFilled(const PinLimits &limits, std::initializer_list<qsizetype> lengths)
{
    // Only the minimum is tested here; an empty list counts as filled.
    return std::all_of(lengths.begin(), lengths.end(), [&](qsizetype n) { return n >= limits.min; });
}

bool IsAllowedPinCharacter(QChar c)
{
    return c.unicode() > 0x20 && c.unicode() <= 0x7E;
}

QString AllowedPinCharacters()
{
    // Spells out the range 0x21 to 0x7E of IsAllowedPinCharacter, so the two must change together.
    return QStringLiteral("0-9 A-Z a-z !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
}

NewPinFault CheckNewPin(const SecurePin &newPin, const SecurePin &confirmation, int32_t keyMin,
                        int32_t keyMax)
{
    if (!(newPin == confirmation))
        return NewPinFault::Mismatch;
    // Every byte of a character outside ASCII is above 0x7E, so the bytes tell it.
    const char *data = newPin.Data();
    for (size_t i = 0; i < newPin.Size(); ++i) {
        // The cast to uchar keeps bytes from 0x80 up positive where char is signed.
        if (!IsAllowedPinCharacter(QChar(static_cast<uchar>(data[i]))))
            return NewPinFault::Characters;
    }
    const PinLimits limits = PinLimitsOf(keyMin, keyMax);
    // Two empty PINs match and skip the loop, then fail here because 0 is below the minimum of at
    // least 1.
    const auto bytes = static_cast<int64_t>(newPin.Size());
    if (bytes < limits.min || bytes > limits.max)
        return NewPinFault::Length;
    return NewPinFault::None;
}

PinStepCheck CheckBeforePinStep(TokenGatewayApi &gateway, int32_t slot, const TKeyInfo *record)
{
    PinStepCheck check;
    // Returns with code still 0 and state untouched, so callers must look at stop first.
    if (record && record->initialised == 0) {
        check.stop = PinStepCheck::Stop::NotInitialised;
        return check;
    }
    check.code = gateway.token_get_pin_state(slot, kUserPin, check.state);
    if (check.code != 0)
        check.stop = PinStepCheck::Stop::StateUnread;
    else if (check.state.locked == 1)
        check.stop = PinStepCheck::Stop::Locked;
    return check;
}
