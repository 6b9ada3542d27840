// Certificate and public key facts in the token library's forms, read with platform/x509.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantor {

using Bytes = std::vector<uint8_t>;

// Algorithm, size and raw form of a public key (RSA modulus, or EC uncompressed point).
struct PublicKeyFacts
{
    int32_t algorithm = 0;
    int32_t bits = 0;
    Bytes blob;
};

// Key usage of a DER certificate; false when the bytes are no certificate.
bool CertKeyUsage(const Bytes &der, bool &hasKeyUsage, uint32_t &keyUsage);
// True when the key usage marks an exchange pair (key/data encipherment, key agreement).
bool KeyUsageIsExchange(uint32_t keyUsage);
// Public key of a certificate; 0 or VANTOR_E_BAD_CERTIFICATE / VANTOR_E_UNSUPPORTED_KEY.
int32_t CertPublicKey(const Bytes &der, PublicKeyFacts &out);
// Size in bits of the curve named by DER-encoded EC parameters; 0 when unknown.
int32_t CurveBits(const Bytes &ecParams);
// Uncompressed point from a CKA_EC_POINT value (DER OCTET STRING or raw).
Bytes EcPointFromAttribute(const Bytes &value);
// Bit length of a big-endian unsigned integer.
int32_t BitLength(const Bytes &bigEndian);

struct CertInfo
{
    std::u16string subject;
    std::u16string issuer;
    int32_t version = 0;
    std::string serialHex;
    int32_t notBefore[9] = {};
    int32_t notAfter[9] = {};
    int32_t kind = 0;
};

// Parses one DER certificate (the whole buffer); 0 or VANTOR_E_BAD_CERTIFICATE.
int32_t ParseCertInfo(const uint8_t *der, uint32_t length, CertInfo &out);

} // namespace vantor
