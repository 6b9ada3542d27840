// The SHA-256 of a certificate's DER bytes in lower-case hexadecimal: how the registration record
// and the profile catch-up name a certificate. Needs NSS initialised (PK11_HashBuf).
#pragma once

#include <pk11pub.h>
#include <string>

namespace certstore {

inline std::string CertDigest(const unsigned char *data, unsigned int length)
{
    unsigned char hash[32];
    if (PK11_HashBuf(SEC_OID_SHA256, hash, data, static_cast<PRInt32>(length)) != SECSuccess)
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : hash) {
        out += hex[b >> 4];
        out += hex[b & 0xf];
    }
    return out;
}

} // namespace certstore
