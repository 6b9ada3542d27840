/*
 * Maps each refusal of the PIN rule or the key to one display text. The functions only choose and
 * assemble entries of the text table; they neither ask the key nor show anything. A cause without
 * a text gives an empty string, which the caller has to handle itself.
 */
#include "common/gateway/PinWording.h"

#include "common/texts/InterfaceTexts.h"

QString NewPinRefusalText(NewPinFault fault, const PinLimits &limits)
{
    switch (fault) {
    case NewPinFault::None:
        return QString();
    case NewPinFault::Mismatch:
        return Tx(TextKey::S_PIN_equal);
    case NewPinFault::Length:
        // With limits 6 and 16 the text ends in "(6--16)".
        return QStringLiteral("%1(%2--%3)").arg(Tx(TextKey::UPIN_E2)).arg(limits.min).arg(limits.max);
    case NewPinFault::Characters:
        return Tx(TextKey::K_Len_Error) + QLatin1Char('\n') + AllowedPinCharacters();
    }
    // Reached only by a value outside the enumeration; with no default case, a compiler can warn
    // when a new fault has no text.
    return QString();
}

QString LoginRefusalText(int32_t triesLeft)
{
    // Zero is tested before the negative case, so the count line below is built only for 1 or more
    // tries.
    if (triesLeft == 0)
        return Tx(TextKey::K_Dead);
    if (triesLeft < 0)
        return Tx(TextKey::K_PIN_Error);
    return Tx(TextKey::K_PIN_Error) + QLatin1Char('\n') + FormatCount(Tx(TextKey::K_Try_Time), triesLeft);
}

QString OldPinRefusalText(int32_t triesLeft, PinWording wording)
{
    if (triesLeft < 0)
        return Tx(TextKey::K_PIN_Error);
    // For the tray, 0 falls through to the counted text.
    if (triesLeft == 0 && wording == PinWording::Manager)
        return Tx(TextKey::K_Dead);
    return FormatCount(Tx(TextKey::K_OldCheck), triesLeft);
}

QString PinStepRefusalText(PinStepCheck::Stop stop)
{
    switch (stop) {
    case PinStepCheck::Stop::NotInitialised:
        return Tx(TextKey::Init_Info);
    case PinStepCheck::Stop::Locked:
        return Tx(TextKey::K_Dead);
    case PinStepCheck::Stop::None:
    case PinStepCheck::Stop::StateUnread:
        break;
    }
    return QString();
}
