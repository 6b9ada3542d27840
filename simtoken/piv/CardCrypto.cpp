/*
 * Runs one OpenSSL private-key operation per call and keeps no key between calls. Each function
 * decodes the PKCS#8 bytes, checks the key type, asks for the output size with a null buffer, then
 * does the work and trims the output to the length reported. The output may already be resized
 * when a function returns false, so it has meaning only after true.
 */
#include "CardCrypto.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace simtoken::piv {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// Undecodable bytes give an empty pointer, which the callers test before use.
PKey loadKey(const Bytes &pkcs8)
{
    const unsigned char *p = pkcs8.data();
    return PKey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size())), EVP_PKEY_free);
}

} // namespace

bool rsaPrivateBlock(const Bytes &pkcs8, const Bytes &input, Bytes &output)
{
    PKey key = loadKey(pkcs8);
    // The block must fill the modulus exactly: 256 bytes for a 2048-bit key.
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA") || input.size() != std::size_t(EVP_PKEY_get_size(key.get())))
        return false;
    PCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    std::size_t length = 0;
    // Without padding, decryption is the bare private-key exponentiation, so the same call serves
    // signing and decrypting; the caller adds or strips the padding.
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &length, input.data(), input.size()) != 1)
        return false;
    output.assign(length, 0);
    if (EVP_PKEY_decrypt(ctx.get(), output.data(), &length, input.data(), input.size()) != 1)
        return false;
    // The block keeps its leading zero bytes: it is as long as the modulus.
    output.resize(length);
    if (output.size() < input.size())
        output.insert(output.begin(), input.size() - output.size(), 0);
    return true;
}

bool ecdsaSign(const Bytes &pkcs8, const Bytes &digest, Bytes &signature)
{
    PKey key = loadKey(pkcs8);
    if (!key || !EVP_PKEY_is_a(key.get(), "EC") || digest.empty())
        return false;
    PCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()) != 1)
        return false;
    signature.assign(length, 0);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest.data(), digest.size()) != 1)
        return false;
    // The first call reports an upper bound; a DER signature is often shorter because its two
    // integers vary in length.
    signature.resize(length);
    return true;
}

bool ecdhSecret(const Bytes &pkcs8, const Bytes &peerPoint, Bytes &secret)
{
    PKey key = loadKey(pkcs8);
    if (!key || !EVP_PKEY_is_a(key.get(), "EC") || peerPoint.empty() || peerPoint[0] != 0x04)
        return false;
    PKey peer(EVP_PKEY_new(), EVP_PKEY_free);
    // The peer key takes its curve from our key, so the point is decoded on that curve and a point
    // of another size is refused.
    if (!peer || EVP_PKEY_copy_parameters(peer.get(), key.get()) != 1 ||
        EVP_PKEY_set1_encoded_public_key(peer.get(), peerPoint.data(), peerPoint.size()) != 1)
        return false;
    PCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1)
        return false;
    secret.assign(length, 0);
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1)
        return false;
    secret.resize(length);
    return true;
}

} // namespace simtoken::piv
