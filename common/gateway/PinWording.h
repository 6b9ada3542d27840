// The texts both programs show when the PIN rule (PinRule.h) or the key refuses a PIN: one text
// per cause, from the interface text table. Where the two programs word a cause differently,
// the caller names its program:
//  - an old PIN refused with no try left: the manager says the key is locked (`K_Dead`), the
//    tray counts the tries down to 0 in `K_OldCheck`.
// What else differs stays with the program: the tray's mismatch box carries the question icon,
// failure codes follow each program's own form (the manager's hexadecimal, the tray's decimal),
// and a PIN state that cannot be read is the manager's key failure but passes silently in the
// tray's default-PIN check.
#pragma once

#include "common/gateway/PinRule.h"

#include <QString>
#include <cstdint>

enum class PinWording
{
    Manager,
    Tray,
};

// The refusal of a new PIN: `S_PIN_equal`; "%s(%d--%d)" of `UPIN_E2` with the limits;
// `K_Len_Error`, a line break and the allowed characters. Empty for NewPinFault::None.
QString NewPinRefusalText(NewPinFault fault, const PinLimits &limits);

// A login the key refused, by the tries left it reported: `K_PIN_Error`, a line break and
// `K_Try_Time` with the count; none left is a locked key (`K_Dead`). A module that cannot tell
// the tries left (a negative count) gets the plain `K_PIN_Error`, never a made-up count.
QString LoginRefusalText(int32_t triesLeft);

// An old PIN the key refused at a change: `K_OldCheck` with the tries left; a negative count is
// the plain `K_PIN_Error`; none left is `K_Dead` in the manager, the count 0 in the tray.
QString OldPinRefusalText(int32_t triesLeft, PinWording wording);

// Why a PIN step stopped before the key was asked: `Init_Info` for a key not initialised,
// `K_Dead` for a locked PIN. Empty for Stop::None and Stop::StateUnread, which each program
// handles as it handles a key that fails.
QString PinStepRefusalText(PinStepCheck::Stop stop);
