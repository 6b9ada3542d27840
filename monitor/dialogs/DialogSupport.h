// Small helpers shared by the monitor's dialogs: the centred topmost placement and PIN texts that
// are overwritten after use.
#pragma once

#include "common/texts/InterfaceTexts.h"

#include <QString>
#include <string.h>

class QWidget;

class SecurePin;

namespace monitor {

// Moves a top-level widget to the centre of the screen it is on (the primary screen when none).
void CentreOnScreen(QWidget *widget);

// The text of a key with a colon after it.
QString WithColon(TextKey key);

// Runs f with the PIN held in pin as a QString whose characters are overwritten afterwards, for
// the gateway calls that take a QString.
template <typename F> auto WithPinText(const SecurePin &pin, F &&f);

// The PIN held in pin as a QString (UTF-8 in the buffer).
QString PinAsText(const SecurePin &pin);

// Overwrites the characters of a QString that held a PIN.
inline void WipeText(QString &text)
{
    if (!text.isEmpty())
        explicit_bzero(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

template <typename F> auto WithPinText(const SecurePin &pin, F &&f)
{
    struct Scoped
    {
        QString text;
        ~Scoped() { WipeText(text); }
    } scoped{PinAsText(pin)};
    return f(static_cast<const QString &>(scoped.text));
}

} // namespace monitor
