// The user PIN change both programs run on the key, after the new PIN passed the rule of
// PinRule.h. The programs word the outcome through PinWording.h.
#pragma once

#include "common/gateway/PinRule.h"
#include "common/gateway/SecurePin.h"

#include <QString>
#include <cstdint>

class TokenGatewayApi;

struct PinChangeResult
{
    enum class Outcome
    {
        Done,          // the key holds the new PIN
        OldPinRefused, // the key refused the old PIN; triesLeft as it reported them
        Failed,        // the key kept the old PIN and refused the change; code is the change's result
        KeyGone,       // the key no longer answers; code is the result that showed it
    };

    Outcome outcome = Outcome::Failed;
    int32_t triesLeft = 0; // negative: the module cannot tell
    int32_t code = 0;
};

// Changes the user PIN of the key in slot: logs in with the old PIN (which checks it), logs out,
// changes the PIN. When the change fails, a login with the old PIN tells a change the key
// refused from a key that no longer takes the old PIN or no longer answers. A login failure that
// does not speak about the PIN is a key that went away, never a wrong PIN.
PinChangeResult ChangeUserPin(TokenGatewayApi &gateway, int32_t slot, const SecurePin &oldPin,
                              const SecurePin &newPin);
