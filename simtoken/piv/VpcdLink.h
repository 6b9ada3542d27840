// The card's side of vsmartcard-vpcd's reader protocol: the card connects over TCP to the port
// of its reader (35963 for reader 0, 35964 for reader 1) on the loopback address. Every message
// is a 2-byte big-endian length and its payload. A 1-byte payload is a control code (0 power off,
// 1 power on, 2 reset, 4 send the ATR); any other payload is a command APDU, answered with the
// response. Closing the connection pulls the card.
#pragma once

#include "PivCard.h"

#include <cstdint>
#include <string>

namespace simtoken::piv {

inline constexpr std::uint16_t kFirstReaderPort = 35963;

// Connects to the reader on `port`; -1 with `error` set when nothing listens there.
int connectReader(std::uint16_t port, std::string &error);

enum class LinkEnd
{
    Stopped,    // stopFd became readable: the card was removed
    ReaderGone, // the reader closed the connection (pcscd stopped or restarted)
    Broken      // a read or write failed, or a message was malformed
};

// Serves `card` on the connected socket until one of the ends above; `detail` says what happened.
LinkEnd serveCard(int socket, PivCard &card, int stopFd, std::string &detail);

} // namespace simtoken::piv
