#include "common/gateway/PinChange.h"

#include "common/gateway/PinResult.h"
#include "common/gateway/TokenGatewayApi.h"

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
