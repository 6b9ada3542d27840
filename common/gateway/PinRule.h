// The rule of the user PIN both programs follow before a PIN goes to a key: the key's own length
// limits, when a change can be confirmed, what keeps a new PIN from the key, and the check of
// the key before a step that sends the user PIN (not initialised, PIN state unread, locked).
// Each program words the outcome through PinWording.h.
#pragma once

#include "common/gateway/SecurePin.h"
#include "common/gateway/TokenGateway.h"

#include <QString>
#include <cstdint>
#include <initializer_list>

class TokenGatewayApi;

// The most characters a PIN field takes.
inline constexpr int32_t PinFieldChars = 16;

// The limits a new PIN is held to, and the fewest characters each PIN field needs before a
// change can be confirmed.
struct PinLimits
{
    int32_t min = 1;
    int32_t max = PinFieldChars;
};

// The key's limits as its record gives them (PKCS#11's ulMinPinLen and ulMaxPinLen). A PIN is
// never empty, so the minimum is at least 1; a maximum the module does not report (negative) or
// one below the minimum is the most a PIN field takes.
PinLimits PinLimitsOf(int32_t keyMin, int32_t keyMax);
PinLimits PinLimitsOf(const TKeyInfo &key);

// Whether each of the fields' lengths (in characters) reaches the floor: the enable rule
// of the change and what Enter in the tray dialog's last field asks before it confirms.
bool PinFieldsFilled(const PinLimits &limits, std::initializer_list<qsizetype> lengths);

// What keeps a new PIN from going to the key.
enum class NewPinFault
{
    None,
    Mismatch,   // the confirmation differs
    Length,     // fewer or more bytes than the key's limits (an empty PIN is too short)
    Characters, // a character outside AllowedPinCharacters()
};

// PINs go to the key as 8-bit text; only printable ASCII without the blank reads the same on
// every system and key.
bool IsAllowedPinCharacter(QChar c);
// The allowed characters as the refusal lists them.
QString AllowedPinCharacters();

// The policy check of a new PIN, in this order: the confirmation equals it, every character is
// allowed, its length lies within PinLimitsOf(keyMin, keyMax). The length is counted in bytes of
// the text the key receives, as the token library and PKCS#11 count it; after the character
// check a byte is a character. The old PIN is not checked (the key judges it), and the new PIN
// may equal the old one.
NewPinFault CheckNewPin(const SecurePin &newPin, const SecurePin &confirmation, int32_t keyMin,
                        int32_t keyMax);

// The check of the key before a step that sends the user PIN (login, PIN change, renaming,
// the default-PIN prompt), on the user PIN state read fresh from the key.
struct PinStepCheck
{
    enum class Stop
    {
        None,           // go on; state holds the user PIN state
        NotInitialised, // the key's record says it is not initialised
        StateUnread,    // the PIN state query failed; code is its result
        Locked,         // the user PIN is locked; state holds the state read
    };

    Stop stop = Stop::None;
    TKeyPinState state;
    int32_t code = 0;
};

// record: when given, a key whose record says it is not initialised stops before the key is
// asked (the manager's login and PIN change); without it only the PIN state is read.
PinStepCheck CheckBeforePinStep(TokenGatewayApi &gateway, int32_t slot, const TKeyInfo *record = nullptr);
