// RemoteUnblock: unlocking the user PIN through the help desk. The key makes an 8-byte request;
// the help desk, which knows the key's unblock key, answers with the first 16 bytes of
// HMAC-SHA256(unblock key, request). The functions work on a record, without file access.
#pragma once

#include "KeyStore.h"

namespace simtoken {

class RemoteUnblock
{
public:
    // See unblockResponse, newUnblockRequestInRecord and remoteUnblockInRecord (KeyStore.h).
    static Bytes response(const Bytes &unblockKey, const Bytes &request);
    static Bytes newRequest(KeyRecord &key);
    static PinResult unblock(KeyRecord &key, const Bytes &response);
};

} // namespace simtoken
