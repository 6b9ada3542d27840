#include "common/gateway/PinChange.h"

#include "common/gateway/PinResult.h"
#include "common/gateway/TokenGatewayApi.h"

bool IsAllowedPinCharacter(QChar c)
{
    return c.unicode() > 0x20 && c.unicode() <= 0x7E;
}

QString AllowedPinCharacters()
{
    return QStringLiteral("0-9 A-Z a-z !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
}

NewPinFault CheckNewPin(const SecurePin &newPin, const SecurePin &confirmation, int32_t minLength,
                        int32_t maxLength)
{
    if (!(newPin == confirmation))
        return NewPinFault::Mismatch;
    // Every byte of a character outside ASCII is above 0x7E, so the bytes tell it.
    const char *data = newPin.Data();
    for (size_t i = 0; i < newPin.Size(); ++i) {
        if (!IsAllowedPinCharacter(QChar(static_cast<uchar>(data[i]))))
            return NewPinFault::Characters;
    }
    const auto bytes = static_cast<int64_t>(newPin.Size());
    if (bytes < minLength || bytes > maxLength)
        return NewPinFault::Length;
    return NewPinFault::None;
}

namespace {

// A refused login: the PIN's own refusal with the tries left, else a key that went away.
PinChangeResult LoginRefusal(int32_t rtn, int32_t tries)
{
    PinChangeResult result;
    if (IsPinResult(rtn)) {
        result.outcome = PinChangeResult::Outcome::OldPinRefused;
        result.triesLeft = tries;
    } else {
        result.outcome = PinChangeResult::Outcome::KeyGone;
    }
    result.code = rtn;
    return result;
}

} // namespace

PinChangeResult ChangeUserPin(TokenGatewayApi &gateway, int32_t slot, const SecurePin &oldPin,
                              const SecurePin &newPin)
{
    int32_t tries = 0;
    if (const int32_t login = gateway.token_login(slot, oldPin, tries); login != 0)
        return LoginRefusal(login, tries);
    gateway.token_logout(slot);
    const int32_t change = gateway.token_change_upin(slot, oldPin, newPin);
    if (change == 0)
        return {PinChangeResult::Outcome::Done, 0, 0};

    const int32_t again = gateway.token_login(slot, oldPin, tries);
    if (again == 0)
        return {PinChangeResult::Outcome::Failed, 0, change};
    PinChangeResult result = LoginRefusal(again, tries);
    // The change's own result is the one the user is shown.
    if (result.outcome == PinChangeResult::Outcome::KeyGone)
        result.code = change;
    return result;
}
