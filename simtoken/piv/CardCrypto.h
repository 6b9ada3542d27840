// The private-key operations of GENERAL AUTHENTICATE, on a key pair's PKCS#8 key (OpenSSL).
#pragma once

#include "Apdu.h"

namespace simtoken::piv {

// RSA private-key operation without padding: `input` is one block of the modulus' size below the
// modulus. False for any other input.
bool rsaPrivateBlock(const Bytes &pkcs8, const Bytes &input, Bytes &output);
// ECDSA over `digest` (as given, truncated to the order's size by ECDSA): DER signature.
bool ecdsaSign(const Bytes &pkcs8, const Bytes &digest, Bytes &signature);
// ECDH with an uncompressed peer point: the shared secret's x coordinate.
bool ecdhSecret(const Bytes &pkcs8, const Bytes &peerPoint, Bytes &secret);

} // namespace simtoken::piv
