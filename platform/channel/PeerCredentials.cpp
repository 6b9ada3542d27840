/*
 * Asks the kernel for the peer's credentials and answers false when they cannot be read in full.
 */
#include "PeerCredentials.h"

#include <sys/socket.h>
#include <unistd.h>

bool PeerIsSameUser(qintptr socketDescriptor)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        len != sizeof cred)
        return false;
    return cred.uid == geteuid();
}
