// Feeds arbitrary bytes to the parsers that read what a key hands over: certificates (fields,
// key usage, public key), EC parameters and EC points. The first byte picks the parser.
#include "vantor/CertParse.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t which = data[0] % 3;
    const vantor::Bytes bytes(data + 1, data + size);
    switch (which) {
    case 0: {
        vantor::CertInfo info;
        vantor::ParseCertInfo(bytes.data(), static_cast<uint32_t>(bytes.size()), info);
        break;
    }
    case 1: {
        bool has = false;
        uint32_t usage = 0;
        vantor::CertKeyUsage(bytes, has, usage);
        vantor::PublicKeyFacts facts;
        vantor::CertPublicKey(bytes, facts);
        break;
    }
    default:
        vantor::CurveBits(bytes);
        vantor::EcPointFromAttribute(bytes);
        vantor::BitLength(bytes);
        break;
    }
    return 0;
}
