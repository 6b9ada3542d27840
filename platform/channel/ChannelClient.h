// Sends one framed text to a channel server and waits, blocking, until it was handled.
#pragma once

#include <QString>

enum class TSendResult
{
    Handled,          // the receiver acknowledged the text
    NoReceiver,       // nothing listens at the path (or it is not this user's)
    NoAcknowledgement // connected, but no acknowledgement within the time limit
};

// Waits at most timeoutMs in total. Refuses a server that runs as another user.
TSendResult SendFrame(const QString &socketPath, const QString &text, int timeoutMs);
