// The user on the other end of a connected local socket.
#pragma once

#include <QtGlobal>

// True when the peer of the connected local socket runs as this process's effective user.
bool PeerIsSameUser(qintptr socketDescriptor);
