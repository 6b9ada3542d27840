// The user PIN change both programs run: the new PIN's policy check, then the change on the key.
// The programs only word the outcome, each in its own texts and number format.
#pragma once

#include "common/gateway/SecurePin.h"

#include <QString>
#include <cstdint>

class TokenGatewayApi;

// What keeps a new PIN from going to the key.
enum class NewPinFault
{
    None,
    Mismatch,   // the confirmation differs
    Length,     // fewer or more bytes than the key's limits
    Characters, // a character outside AllowedPinCharacters()
};

// PINs go to the key as 8-bit text; only printable ASCII without the blank reads the same on
// every system and key.
bool IsAllowedPinCharacter(QChar c);
// The allowed characters as the refusal lists them.
QString AllowedPinCharacters();

// The policy check of a new PIN, in this order: the confirmation equals it, every character is
// allowed, its length lies within the key's limits. The length is counted in bytes of the text
// the key receives, as the token library and PKCS#11's ulMinPinLen/ulMaxPinLen count it; after
// the character check a byte is a character. The old PIN is not checked: the key judges it.
NewPinFault CheckNewPin(const SecurePin &newPin, const SecurePin &confirmation, int32_t minLength,
                        int32_t maxLength);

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
