/*
 * Checks a help desk answer by computing the same HMAC from the stored unblock key and the pending
 * request. newRequest has to come before unblock, which uses the request up. The caller must save
 * the record after a refusal too, since the request and the counter have changed.
 */
#include "RemoteUnblock.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace simtoken {

Bytes RemoteUnblock::response(const Bytes &unblockKey, const Bytes &request)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), unblockKey.data(), static_cast<int>(unblockKey.size()), request.data(),
              request.size(), md, &len) ||
        len < kUnblockResponseSize)
        return {};
    return Bytes(md, md + kUnblockResponseSize);
}

Bytes RemoteUnblock::newRequest(KeyRecord &key)
{
    key.unblock.request = randomBytes(kUnblockRequestSize);
    return key.unblock.request;
}

PinResult RemoteUnblock::unblock(KeyRecord &key, const Bytes &response)
{
    UnblockRecord &u = key.unblock;
    if (u.remaining == 0)
        return {Status::PinLocked, 0};
    if (u.request.empty())
        return {Status::NoRequest, u.remaining};
    Bytes expected = RemoteUnblock::response(u.key, u.request);
    u.request.clear(); // one response per request: a wrong guess needs a new request
    // The sizes are compared first because CRYPTO_memcmp reads expected.size() bytes from both. A
    // failed HMAC gives an empty expected value and counts as a wrong answer.
    if (expected.empty() || response.size() != expected.size() ||
        CRYPTO_memcmp(response.data(), expected.data(), expected.size()) != 0) {
        --u.remaining;
        return {u.remaining == 0 ? Status::PinLocked : Status::PinIncorrect, u.remaining};
    }
    u.remaining = u.maxRetries;
    key.userPin.remaining = key.userPin.maxRetries;
    return {Status::Ok, key.userPin.remaining};
}

} // namespace simtoken
