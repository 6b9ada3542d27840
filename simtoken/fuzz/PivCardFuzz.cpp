// libFuzzer target for the PIV card's APDU handler: any sequence of commands must be answered
// with data and a status word, never a crash, a hang or an answer without a status word. The
// card holds an RSA 2048, a P-256 and a P-384 key; the first input byte chooses whether the
// session starts with the right PIN (so GENERAL AUTHENTICATE gets past the PIN check) and the
// rest is a series of commands, each a length byte and that many bytes (length 0: a reset).
#include "piv/PivCard.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>

namespace {

using namespace simtoken;
using namespace simtoken::piv;

Bytes der(EVP_PKEY *key, bool isPrivate)
{
    unsigned char *out = nullptr;
    const int n = isPrivate ? i2d_PrivateKey(key, &out) : i2d_PUBKEY(key, &out);
    Bytes bytes(out, out + (n > 0 ? n : 0));
    OPENSSL_free(out);
    return bytes;
}

KeyPair pairOf(EVP_PKEY *key, KeyAlg alg, int spec)
{
    KeyPair pair;
    pair.spec = spec;
    pair.alg = alg;
    pair.id = {static_cast<std::uint8_t>(spec)};
    pair.privateKey = der(key, true);
    pair.publicKey = der(key, false);
    // The card serves the certificate's bytes as they are; their length drives the chunking.
    pair.certificate.assign(700, 0x30);
    EVP_PKEY_free(key);
    return pair;
}

const KeyRecord &fuzzKey()
{
    static const KeyRecord key = [] {
        KeyRecord k = makeKeyRecord("FUZZ0001", Model::Plain);
        setPin(k.userPin, "123456");
        setPin(k.soPin, "654321");
        k.containers.push_back({"RSA", {pairOf(EVP_RSA_gen(2048), KeyAlg::Rsa, 2)}});
        k.containers.push_back({"P-256", {pairOf(EVP_EC_gen("P-256"), KeyAlg::Ec, 1)}});
        k.containers.push_back({"P-384", {pairOf(EVP_EC_gen("P-384"), KeyAlg::Ec, 2)}});
        return k;
    }();
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    MemoryCardKey key(fuzzKey());
    PivCard card(key);
    if (data[0] & 1) {
        const Bytes verify = {0x00, 0x20, 0x00, 0x80, 0x08, '1', '2', '3', '4', '5', '6', 0xFF, 0xFF};
        if (card.transmit(verify) != Bytes{0x90, 0x00})
            std::abort();
    }
    std::size_t i = 1;
    while (i < size) {
        const std::size_t n = std::min<std::size_t>(data[i], size - i - 1);
        ++i;
        if (n == 0) { // a zero length byte resets the card
            card.reset();
            continue;
        }
        const Bytes response = card.transmit(data + i, n);
        // Every answer ends in a status word of the 61, 63, 67..6F or 90 families.
        if (response.size() < 2 || response.size() > 65536 + 2)
            std::abort();
        const std::uint8_t sw1 = response[response.size() - 2];
        if (sw1 != 0x90 && sw1 != 0x61 && sw1 != 0x63 && (sw1 < 0x67 || sw1 > 0x6F))
            std::abort();
        if (sw1 != 0x90 && sw1 != 0x61 && response.size() != 2)
            std::abort(); // data only with success
        i += n;
    }
    return 0;
}
