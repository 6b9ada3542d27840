/*
 * Checks signing mechanisms and carries out signing and RSA decryption through OpenSSL.
 * checkSignMechanism() validates the caller's mechanism against the key type and condenses it into
 * a SignMechanism, which signData() then uses without checking it again, so that order is
 * required. signData() reduces hashing mechanisms to a signature over a digest and brings ECDSA
 * results into the PKCS#11 layout, whose size signatureLength() predicts without signing. Each
 * operation parses the PKCS#8 bytes anew and keeps no key or context afterwards.
 */
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

// pkcs11.h defines lower-case field-name macros; it comes after the system headers.
#include "Signer.h"

namespace simtoken {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The result is null when the bytes cannot be parsed, and every caller has to test for that.
// OpenSSL advances p, hence the local copy.
PKey loadKey(const Bytes &pkcs8)
{
    const unsigned char *p = pkcs8.data();
    return PKey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size())), EVP_PKEY_free);
}

// Null means the hash is not supported; checkSignMechanism() relies on this to reject a PSS hash.
const EVP_MD *digestOf(CK_MECHANISM_TYPE hash)
{
    switch (hash) {
    case CKM_SHA_1:
        return EVP_sha1();
    case CKM_SHA224:
        return EVP_sha224();
    case CKM_SHA256:
        return EVP_sha256();
    case CKM_SHA384:
        return EVP_sha384();
    case CKM_SHA512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

// Kept apart from digestOf() because PSS names its mask hash with separate constants and lets it
// differ from the message hash, for example SHA-256 with MGF1 over SHA-1.
const EVP_MD *mgfDigestOf(CK_RSA_PKCS_MGF_TYPE mgf)
{
    switch (mgf) {
    case CKG_MGF1_SHA1:
        return EVP_sha1();
    case CKG_MGF1_SHA224:
        return EVP_sha224();
    case CKG_MGF1_SHA256:
        return EVP_sha256();
    case CKG_MGF1_SHA384:
        return EVP_sha384();
    case CKG_MGF1_SHA512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

// Digest of a hashing mechanism (0 for the raw ones).
CK_MECHANISM_TYPE hashOfMechanism(CK_MECHANISM_TYPE type)
{
    // Grouped by digest, whatever the key type or padding. Zero can stand for "no hash" because no
    // digest mechanism has that number.
    switch (type) {
    case CKM_SHA1_RSA_PKCS:
    case CKM_SHA1_RSA_PKCS_PSS:
    case CKM_ECDSA_SHA1:
        return CKM_SHA_1;
    case CKM_SHA224_RSA_PKCS:
    case CKM_SHA224_RSA_PKCS_PSS:
    case CKM_ECDSA_SHA224:
        return CKM_SHA224;
    case CKM_SHA256_RSA_PKCS:
    case CKM_SHA256_RSA_PKCS_PSS:
    case CKM_ECDSA_SHA256:
        return CKM_SHA256;
    case CKM_SHA384_RSA_PKCS:
    case CKM_SHA384_RSA_PKCS_PSS:
    case CKM_ECDSA_SHA384:
        return CKM_SHA384;
    case CKM_SHA512_RSA_PKCS:
    case CKM_SHA512_RSA_PKCS_PSS:
    case CKM_ECDSA_SHA512:
        return CKM_SHA512;
    default:
        return 0;
    }
}

// Includes the raw CKM_RSA_PKCS_PSS, which needs the same parameter block although its input is
// already a digest.
bool isPss(CK_MECHANISM_TYPE t)
{
    return t == CKM_RSA_PKCS_PSS || t == CKM_SHA1_RSA_PKCS_PSS || t == CKM_SHA224_RSA_PKCS_PSS ||
           t == CKM_SHA256_RSA_PKCS_PSS || t == CKM_SHA384_RSA_PKCS_PSS || t == CKM_SHA512_RSA_PKCS_PSS;
}

// Every supported mechanism that is not listed here is an RSA one; the key type check and
// mechanismInfo() depend on that.
bool isEcdsa(CK_MECHANISM_TYPE t)
{
    return t == CKM_ECDSA || t == CKM_ECDSA_SHA1 || t == CKM_ECDSA_SHA224 || t == CKM_ECDSA_SHA256 ||
           t == CKM_ECDSA_SHA384 || t == CKM_ECDSA_SHA512;
}

// DER ECDSA-Sig-Value to the fixed-length r || s that PKCS#11 returns.
bool derToRaw(const Bytes &der, std::size_t half, Bytes &out)
{
    const unsigned char *p = der.data();
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
        d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())), ECDSA_SIG_free);
    if (!sig)
        return false;
    // Each number gets a fixed half, padded with zeros on the left. For P-256 half is 32: an r of
    // 31 bytes gets one leading zero, s starts at offset 32 and the result is 64 bytes.
    out.assign(2 * half, 0);
    // BN_bn2binpad returns -1 when the number needs more than half bytes, so comparing with half
    // also catches a value too large for the curve.
    return BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out.data(), static_cast<int>(half)) ==
               static_cast<int>(half) &&
           BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out.data() + half, static_cast<int>(half)) ==
               static_cast<int>(half);
}

} // namespace

// A mechanism added here also has to be known to hashOfMechanism() and, where it applies, to
// isPss() or isEcdsa(). Otherwise a hashing mechanism would be handled as a raw one, or its key
// type and padding would be misjudged.
const std::vector<CK_MECHANISM_TYPE> &supportedMechanisms()
{
    static const std::vector<CK_MECHANISM_TYPE> list = {CKM_RSA_PKCS,
                                                        CKM_SHA1_RSA_PKCS,
                                                        CKM_SHA224_RSA_PKCS,
                                                        CKM_SHA256_RSA_PKCS,
                                                        CKM_SHA384_RSA_PKCS,
                                                        CKM_SHA512_RSA_PKCS,
                                                        CKM_RSA_PKCS_PSS,
                                                        CKM_SHA1_RSA_PKCS_PSS,
                                                        CKM_SHA224_RSA_PKCS_PSS,
                                                        CKM_SHA256_RSA_PKCS_PSS,
                                                        CKM_SHA384_RSA_PKCS_PSS,
                                                        CKM_SHA512_RSA_PKCS_PSS,
                                                        CKM_ECDSA,
                                                        CKM_ECDSA_SHA1,
                                                        CKM_ECDSA_SHA224,
                                                        CKM_ECDSA_SHA256,
                                                        CKM_ECDSA_SHA384,
                                                        CKM_ECDSA_SHA512};
    return list;
}

// Key sizes are in bits for both families. info is left untouched when the mechanism is not
// supported.
bool mechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO &info)
{
    const auto &list = supportedMechanisms();
    if (std::find(list.begin(), list.end(), type) == list.end())
        return false;
    if (isEcdsa(type)) {
        info.ulMinKeySize = 256;
        info.ulMaxKeySize = 521;
        info.flags = CKF_HW | CKF_SIGN | CKF_EC_F_P | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS;
    } else {
        info.ulMinKeySize = 1024;
        info.ulMaxKeySize = 4096;
        // Only CKM_RSA_PKCS decrypts, in line with the PKCS#1 v1.5 padding in decryptData().
        info.flags = CKF_HW | CKF_SIGN | (type == CKM_RSA_PKCS ? CKF_DECRYPT : 0);
    }
    return true;
}

CK_RV checkSignMechanism(const CK_MECHANISM &mechanism, KeyAlg alg, SignMechanism &out)
{
    const auto &list = supportedMechanisms();
    if (std::find(list.begin(), list.end(), mechanism.mechanism) == list.end())
        return CKR_MECHANISM_INVALID;
    // Both sides must agree: an ECDSA mechanism with an RSA key is refused, and so is an RSA
    // mechanism with an EC key.
    if (isEcdsa(mechanism.mechanism) != (alg == KeyAlg::Ec))
        return CKR_KEY_TYPE_INCONSISTENT;
    // Clears PSS values left from an earlier use. After a parameter error only the type is set, so
    // out is usable only with CKR_OK.
    out = SignMechanism{};
    out.type = mechanism.mechanism;
    if (isPss(mechanism.mechanism)) {
        // The size must be exact before the pointer is read as PSS parameters.
        if (!mechanism.pParameter || mechanism.ulParameterLen != sizeof(CK_RSA_PKCS_PSS_PARAMS))
            return CKR_MECHANISM_PARAM_INVALID;
        const auto *pss = static_cast<const CK_RSA_PKCS_PSS_PARAMS *>(mechanism.pParameter);
        CK_MECHANISM_TYPE implied = hashOfMechanism(mechanism.mechanism);
        // A hashing mechanism fixes the hash, so CKM_SHA256_RSA_PKCS_PSS with SHA-384 in its
        // parameters is refused; for the raw mechanism implied is 0 and any supported hash passes.
        // The salt bound also keeps the later cast to int from going negative, which OpenSSL would
        // read as a special salt mode.
        if (!digestOf(pss->hashAlg) || !mgfDigestOf(pss->mgf) || (implied && implied != pss->hashAlg) ||
            pss->sLen > 512)
            return CKR_MECHANISM_PARAM_INVALID;
        out.pssHash = pss->hashAlg;
        out.pssMgf = pss->mgf;
        out.pssSaltLength = pss->sLen;
    } else if (mechanism.ulParameterLen != 0) {
        return CKR_MECHANISM_PARAM_INVALID;
    }
    return CKR_OK;
}

// Rounds up to whole bytes: RSA 2048 gives 256, while P-521 gives (521 + 7) / 8 = 66 and thus 132
// for r and s. Returns 0 for an unreadable key. The EC size must stay in step with the half that
// signData() passes to derToRaw().
CK_ULONG signatureLength(const Bytes &pkcs8)
{
    PKey key = loadKey(pkcs8);
    if (!key)
        return 0;
    auto bytes = static_cast<CK_ULONG>((EVP_PKEY_get_bits(key.get()) + 7) / 8);
    return EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_EC ? 2 * bytes : bytes;
}

// m must come from a successful checkSignMechanism() for the same key type; its PSS hash is looked
// up here without a null test.
CK_RV signData(const Bytes &pkcs8, const SignMechanism &m, const Bytes &data, Bytes &signature)
{
    PKey key = loadKey(pkcs8);
    if (!key)
        return CKR_FUNCTION_FAILED;
    const bool ec = EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_EC;
    // For EC the width of r and of s, for RSA the modulus length in bytes.
    const std::size_t half = static_cast<std::size_t>((EVP_PKEY_get_bits(key.get()) + 7) / 8);
    Bytes input = data;
    // The hashing mechanisms digest first; then everything is a signature over a digest (or,
    // for CKM_RSA_PKCS, over the caller's DigestInfo).
    const EVP_MD *md = nullptr;
    if (CK_MECHANISM_TYPE h = hashOfMechanism(m.type)) {
        // From here on a non-null md also marks a hashing mechanism, which decides the PKCS#1
        // branch below.
        md = digestOf(h);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (EVP_Digest(data.data(), data.size(), digest, &len, md, nullptr) != 1)
            return CKR_FUNCTION_FAILED;
        input.assign(digest, digest + len);
    }
    PCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1)
        return CKR_FUNCTION_FAILED;
    if (!ec) {
        const std::size_t k = half;
        if (isPss(m.type)) {
            const EVP_MD *pssMd = digestOf(m.pssHash);
            // Raw PSS takes a finished digest, so with SHA-256 the input must be exactly 32 bytes.
            // Hashing mechanisms pass, since their hash was checked to equal pssHash.
            if (input.size() != static_cast<std::size_t>(EVP_MD_get_size(pssMd)))
                return CKR_DATA_LEN_RANGE;
            // The padding has to come first: OpenSSL refuses the PSS salt length and MGF1 settings
            // while another padding is active.
            if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
                EVP_PKEY_CTX_set_signature_md(ctx.get(), pssMd) != 1 ||
                EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), mgfDigestOf(m.pssMgf)) != 1 ||
                EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), static_cast<int>(m.pssSaltLength)) != 1)
                return CKR_MECHANISM_PARAM_INVALID;
        } else {
            if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
                return CKR_FUNCTION_FAILED;
            // With a digest set, OpenSSL builds the DigestInfo itself. Without one it pads the
            // bytes as they are.
            if (md) {
                if (EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1)
                    return CKR_FUNCTION_FAILED;
            } else if (input.size() + 11 > k) {
                // PKCS#1 v1.5 padding takes at least 11 bytes, so a 2048-bit key (k = 256) signs
                // at most 245 bytes.
                return CKR_DATA_LEN_RANGE;
            }
        }
    } else if (input.empty()) {
        // Only raw CKM_ECDSA can get here, as a hashed input is never empty.
        return CKR_DATA_LEN_RANGE;
    }
    std::size_t len = 0;
    // With a null buffer OpenSSL reports only the maximum size. A DER ECDSA signature is often
    // shorter, so the real length from the second call trims the buffer.
    if (EVP_PKEY_sign(ctx.get(), nullptr, &len, input.data(), input.size()) != 1)
        return CKR_FUNCTION_FAILED;
    Bytes out(len);
    if (EVP_PKEY_sign(ctx.get(), out.data(), &len, input.data(), input.size()) != 1)
        return CKR_FUNCTION_FAILED;
    out.resize(len);
    if (ec)
        return derToRaw(out, half, signature) ? CKR_OK : CKR_FUNCTION_FAILED;
    signature = std::move(out);
    return CKR_OK;
}

// RSA with PKCS#1 v1.5 padding only. plain is written only on success.
CK_RV decryptData(const Bytes &pkcs8, const Bytes &cipher, Bytes &plain)
{
    PKey key = loadKey(pkcs8);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return CKR_FUNCTION_FAILED;
    // The ciphertext must be as long as the modulus, for example 256 bytes for a 2048-bit key.
    if (cipher.size() != static_cast<std::size_t>(EVP_PKEY_get_size(key.get())))
        return CKR_ENCRYPTED_DATA_LEN_RANGE;
    PCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return CKR_FUNCTION_FAILED;
    std::size_t len = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, cipher.data(), cipher.size()) != 1)
        return CKR_FUNCTION_FAILED;
    Bytes out(len);
    // OpenSSL reports failure as zero or a negative value, hence the test for <= 0. On success len
    // shrinks from the upper bound to the actual plaintext length.
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, cipher.data(), cipher.size()) <= 0)
        return CKR_ENCRYPTED_DATA_INVALID;
    out.resize(len);
    plain = std::move(out);
    return CKR_OK;
}

} // namespace simtoken
