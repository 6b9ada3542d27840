// The X.509 reader on certificates made here with OpenSSL: what it accepts, and the facts the
// token library and the certificate dialog take from it.
#include "X509Certificate.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using x509::Bytes;
using x509::Certificate;

// Generated on the first call and then shared for the life of the process, so callers must not
// free it. RsaPublicKeyFacts relies on that: it compares the modulus read from the certificate
// with the one in this same key.
EVP_PKEY *rsaKey()
{
    static EVP_PKEY *key = EVP_RSA_gen(2048);
    return key;
}

// Shared like rsaKey(). The curve chosen here decides what EcPublicKeyFacts expects: 256 bits, the
// group name prime256v1 and a 65-byte point.
EVP_PKEY *ecKey()
{
    static EVP_PKEY *key = EVP_EC_gen("P-256");
    return key;
}

// What makeCert() puts in a certificate. The defaults give a valid v3 certificate without
// extensions, except for the key, which each test must set because it is both embedded and used to
// sign.
struct CertRecipe
{
    EVP_PKEY *key = nullptr;
    // The version as people write it; makeCert() subtracts one, since X.509 encodes v3 as 2.
    int version = 3;
    std::vector<std::pair<std::string, std::string>> subject{{"O", "Example"}, {"CN", "Alice"}};
    // Pairs of an extension NID and its value in OpenSSL's configuration syntax, where a leading
    // "critical," sets the critical flag.
    std::vector<std::pair<int, const char *>> extensions;
    // Month, day, hour, minute and second all differ (1, 2, 3, 4, 5), so a reader that swaps two
    // fields fails SerialVersionAndValidity.
    const char *notBefore = "20240102030405Z";
    const char *notAfter = "20340102030405Z";
    // Encodes as the two bytes 0A 0B. The leading zero digit of each byte shows whether
    // serialHex() pads to two digits.
    long serial = 0x0A0B;
};

// A self-signed certificate as DER.
Bytes makeCert(const CertRecipe &recipe)
{
    X509 *cert = X509_new();
    X509_set_version(cert, recipe.version - 1);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), recipe.serial);
    ASN1_TIME_set_string(X509_getm_notBefore(cert), recipe.notBefore);
    ASN1_TIME_set_string(X509_getm_notAfter(cert), recipe.notAfter);
    X509_NAME *name = X509_get_subject_name(cert);
    // Position -1 with set 0 appends each entry as an RDN of its own, so the encoded order is the
    // recipe's order.
    for (const auto &[field, value] : recipe.subject)
        X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(value.c_str()), -1, -1, 0);
    // The name is copied, so this has to wait until the subject is complete.
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, recipe.key);
    for (const auto &[nid, value] : recipe.extensions) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext)
            throw std::runtime_error("extension failed");
        // The extension is copied to the end of the list: the order of the recipe is kept, and the
        // local one still has to be freed.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers every field set above.
    if (!X509_sign(cert, recipe.key, EVP_sha256()))
        throw std::runtime_error("signing failed");
    // Given a null pointer, i2d_X509 allocates the buffer itself, which is why it goes back
    // through OPENSSL_free.
    unsigned char *buf = nullptr;
    const int len = i2d_X509(cert, &buf);
    X509_free(cert);
    if (len <= 0)
        throw std::runtime_error("encoding failed");
    Bytes out(buf, buf + len);
    OPENSSL_free(buf);
    return out;
}

// Built once and shared. Tests depend on the order and flags of the extensions: basic constraints
// is at index 0, and extended key usage at index 2 is the one that is not critical.
const Bytes &rsaUserCert()
{
    static const Bytes der = [] {
        CertRecipe recipe;
        recipe.key = rsaKey();
        recipe.extensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                             {NID_key_usage, "critical,keyEncipherment,dataEncipherment"},
                             {NID_ext_key_usage, "clientAuth,emailProtection"}};
        return makeCert(recipe);
    }();
    return der;
}

// Has neither key usage nor extended key usage, so it serves as the "absent" case for both.
const Bytes &ecCertWithoutKeyUsage()
{
    static const Bytes der = [] {
        CertRecipe recipe;
        recipe.key = ecKey();
        recipe.extensions = {{NID_basic_constraints, "critical,CA:FALSE"}};
        return makeCert(recipe);
    }();
    return der;
}

struct Malformed
{
    const char *name;
    Bytes der;
    x509::Trailing trailing;
};

TEST(X509Certificate, RejectsWhatIsNotExactlyOneCertificate)
{
    const Bytes &good = rsaUserCert();
    // The outer SEQUENCE now promises one byte more than the buffer holds, which must fail even
    // when trailing bytes are allowed.
    Bytes truncated(good.begin(), good.end() - 1);
    Bytes trailing = good;
    trailing.push_back(0);
    // The INTEGER (02 01 05) and the empty SEQUENCE (30 00) are complete DER values, so they must
    // fail for not being certificates rather than for a wrong length. They allow trailing bytes so
    // that this setting cannot be what rejects them.
    const Malformed cases[] = {
        {"empty", {}, x509::Trailing::Reject},
        {"empty, trailing allowed", {}, x509::Trailing::Allow},
        {"truncated", truncated, x509::Trailing::Reject},
        {"truncated, trailing allowed", truncated, x509::Trailing::Allow},
        {"trailing byte", trailing, x509::Trailing::Reject},
        {"an INTEGER", {0x02, 0x01, 0x05}, x509::Trailing::Allow},
        {"an empty SEQUENCE", {0x30, 0x00}, x509::Trailing::Allow},
        {"text", {'h', 'e', 'l', 'l', 'o'}, x509::Trailing::Allow},
    };
    for (const Malformed &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Certificate::fromDer(c.der, c.trailing).valid());
    }
    // A null pointer must be refused even though the length claims ten bytes.
    EXPECT_FALSE(Certificate::fromDer(nullptr, 10).valid());
}

TEST(X509Certificate, ReportsOpenSslsReasonForBadBytes)
{
    const Certificate cert = Certificate::fromDer(Bytes{0x02, 0x01, 0x05}, x509::Trailing::Allow);
    ASSERT_FALSE(cert.valid());
    EXPECT_FALSE(cert.error().empty());
}

TEST(X509Certificate, TrailingBytesAllowedLeaveTheCertificatesLength)
{
    Bytes withTail = rsaUserCert();
    withTail.insert(withTail.end(), {0xDE, 0xAD});
    const Certificate cert = Certificate::fromDer(withTail, x509::Trailing::Allow);
    ASSERT_TRUE(cert.valid());
    // length() counts the certificate alone, without the two added bytes, so a caller can tell
    // where it ends in a larger buffer.
    EXPECT_EQ(cert.length(), rsaUserCert().size());
    EXPECT_TRUE(Certificate::fromDer(rsaUserCert()).valid());
}

TEST(X509Certificate, KeyUsagePresentOrAbsent)
{
    const Certificate with = Certificate::fromDer(rsaUserCert());
    ASSERT_TRUE(with.valid());
    ASSERT_TRUE(with.keyUsage().has_value());
    // Comparing the whole mask also proves that no other usage bit is set.
    EXPECT_EQ(*with.keyUsage(), uint32_t(x509::kKeyEncipherment | x509::kDataEncipherment));

    const Certificate without = Certificate::fromDer(ecCertWithoutKeyUsage());
    ASSERT_TRUE(without.valid());
    // An absent extension is an empty optional, not a mask of zero, so callers can tell "no
    // restriction stated" from "no usage".
    EXPECT_FALSE(without.keyUsage().has_value());
}

TEST(X509Certificate, ExtendedKeyUsageInOrder)
{
    const Certificate cert = Certificate::fromDer(rsaUserCert());
    const std::vector<x509::Object> purposes = cert.extendedKeyUsage();
    ASSERT_EQ(purposes.size(), 2u);
    // The order is that of the recipe, not sorted by OID.
    EXPECT_EQ(purposes[0].oid, x509::kClientAuth);
    EXPECT_EQ(purposes[1].oid, x509::kEmailProtection);
    EXPECT_TRUE(Certificate::fromDer(ecCertWithoutKeyUsage()).extendedKeyUsage().empty());
}

TEST(X509Certificate, RsaPublicKeyFacts)
{
    const x509::PublicKey key = Certificate::fromDer(rsaUserCert()).publicKey();
    EXPECT_EQ(key.type, x509::KeyType::Rsa);
    EXPECT_EQ(key.bits, 2048);
    EXPECT_EQ(key.algorithm.longName, "rsaEncryption");
    EXPECT_TRUE(key.group.empty());
    ASSERT_TRUE(key.blobOk);
    // Must start as null: OpenSSL then allocates the number, and the test frees it.
    BIGNUM *n = nullptr;
    ASSERT_TRUE(EVP_PKEY_get_bn_param(rsaKey(), "n", &n));
    Bytes modulus(static_cast<size_t>(BN_num_bytes(n)));
    // BN_bn2bin writes no leading zeros, so the blob must come without the 00 byte that DER puts
    // before a modulus whose top bit is set.
    BN_bn2bin(n, modulus.data());
    BN_free(n);
    EXPECT_EQ(key.blob, modulus);
    EXPECT_FALSE(key.encoded.empty());
}

TEST(X509Certificate, EcPublicKeyFacts)
{
    const x509::PublicKey key = Certificate::fromDer(ecCertWithoutKeyUsage()).publicKey();
    EXPECT_EQ(key.type, x509::KeyType::Ec);
    EXPECT_EQ(key.bits, 256);
    EXPECT_EQ(key.group, "prime256v1");
    // One format byte, 04 for uncompressed, and two 32-byte coordinates: 1 + 32 + 32 = 65.
    ASSERT_EQ(key.blob.size(), 65u);
    EXPECT_EQ(key.blob[0], 0x04);
    // The bit string holds the same uncompressed point.
    EXPECT_EQ(key.encoded, key.blob);
}

TEST(X509Certificate, NamesKeepOrderAndNonAsciiText)
{
    CertRecipe recipe;
    recipe.key = ecKey();
    // The comma tests escaping in the RFC 2253 form, and the Chinese name tests that UTF-8 passes
    // through both name() and nameRfc2253().
    recipe.subject = {{"O", "Example, Inc."}, {"CN", "张三"}};
    const Certificate cert = Certificate::fromDer(makeCert(recipe));
    ASSERT_TRUE(cert.valid());
    const std::vector<x509::NameEntry> entries = cert.name(x509::Principal::Subject);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].type.shortName, "O");
    EXPECT_EQ(entries[1].type.oid, x509::kCommonName);
    EXPECT_EQ(entries[1].type.shortName, "CN");
    EXPECT_EQ(entries[1].type.longName, "commonName");
    EXPECT_TRUE(entries[1].decoded);
    EXPECT_EQ(entries[1].text, "张三");
    // Last entry first, commas escaped, UTF-8 kept as it is.
    EXPECT_EQ(cert.nameRfc2253(x509::Principal::Subject), "CN=张三,O=Example\\, Inc.");
    // makeCert() copies the subject into the issuer, so both must print alike.
    EXPECT_EQ(cert.nameRfc2253(x509::Principal::Issuer), cert.nameRfc2253(x509::Principal::Subject));
}

TEST(X509Certificate, SerialVersionAndValidity)
{
    const Certificate cert = Certificate::fromDer(rsaUserCert());
    EXPECT_EQ(cert.version(), 3);
    EXPECT_EQ(cert.serial(), (Bytes{0x0A, 0x0B}));
    EXPECT_EQ(cert.serialHex(), "0A0B");
    const x509::Time from = cert.notBefore();
    ASSERT_TRUE(from.valid);
    EXPECT_EQ(from.year, 2024);
    EXPECT_EQ(from.month, 1);
    EXPECT_EQ(from.day, 2);
    EXPECT_EQ(from.hour, 3);
    EXPECT_EQ(from.minute, 4);
    EXPECT_EQ(from.second, 5);
    EXPECT_EQ(cert.notAfter().year, 2034);
}

TEST(X509Certificate, CaAndSelfSigned)
{
    CertRecipe root;
    root.key = ecKey();
    root.extensions = {{NID_basic_constraints, "critical,CA:TRUE"}, {NID_key_usage, "keyCertSign,cRLSign"}};
    const Certificate ca = Certificate::fromDer(makeCert(root));
    EXPECT_TRUE(ca.isCa());
    EXPECT_TRUE(ca.selfSigned());

    const Certificate user = Certificate::fromDer(rsaUserCert());
    EXPECT_FALSE(user.isCa());

    // A v1 self-signed certificate has no extensions yet acts as a root.
    CertRecipe v1;
    v1.key = ecKey();
    v1.version = 1;
    const Certificate old = Certificate::fromDer(makeCert(v1));
    ASSERT_TRUE(old.valid());
    EXPECT_EQ(old.version(), 1);
    EXPECT_TRUE(old.isCa());
    EXPECT_TRUE(old.extensions().empty());
}

TEST(X509Certificate, ExtensionsWithRawValueAndText)
{
    const std::vector<x509::Extension> exts = Certificate::fromDer(rsaUserCert()).extensions();
    ASSERT_EQ(exts.size(), 3u);
    EXPECT_EQ(exts[0].type.oid, "2.5.29.19");
    EXPECT_EQ(exts[0].type.longName, "X509v3 Basic Constraints");
    EXPECT_TRUE(exts[0].critical);
    // CA:FALSE is the default value and DER leaves defaults out, so only an empty SEQUENCE
    // remains. The value is the content of the extension's OCTET STRING, without that wrapper.
    EXPECT_EQ(exts[0].value, (Bytes{0x30, 0x00}));
    EXPECT_EQ(exts[0].text, "CA:FALSE");
    EXPECT_FALSE(exts[2].critical);
}

TEST(X509Certificate, SignatureAndFingerprints)
{
    const Bytes &der = rsaUserCert();
    const Certificate cert = Certificate::fromDer(der);
    EXPECT_EQ(cert.signatureAlgorithm().longName, "sha256WithRSAEncryption");
    // An RSA signature is as long as the modulus: 2048 / 8 = 256 bytes.
    EXPECT_EQ(cert.signature().size(), 256u);
    for (const auto &[which, md] :
         {std::pair{x509::Digest::Sha1, EVP_sha1()}, std::pair{x509::Digest::Sha256, EVP_sha256()}}) {
        unsigned char buf[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        // The expected digest is taken over the complete DER, signature included, which is what a
        // certificate fingerprint covers.
        ASSERT_EQ(EVP_Digest(der.data(), der.size(), buf, &n, md, nullptr), 1);
        EXPECT_EQ(cert.fingerprint(which), Bytes(buf, buf + n));
    }
}

TEST(X509Certificate, CurveBitsFromEcParameters)
{
    // OID 1.2.840.10045.3.1.7 (P-256) and 1.3.132.0.34 (P-384).
    EXPECT_EQ(x509::curveBits({0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}), 256);
    EXPECT_EQ(x509::curveBits({0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22}), 384);
    EXPECT_EQ(x509::curveBits({}), 0);
    EXPECT_EQ(x509::curveBits({0x06, 0x03, 0x2A, 0x03, 0x04}), 0); // no curve by that name
    EXPECT_EQ(x509::curveBits({0x04, 0x02, 0x01, 0x02}), 0);       // not an OID
}

TEST(X509Certificate, OctetStringContentOnlyForTheWholeBuffer)
{
    // Only the outer wrapper is removed: the content itself starts with 04 here, as an
    // uncompressed EC point does, and must not be unwrapped again.
    EXPECT_EQ(x509::octetStringContent({0x04, 0x03, 0x04, 0x01, 0x02}), (Bytes{0x04, 0x01, 0x02}));
    // The length says two bytes but three follow, so one is left over.
    EXPECT_FALSE(x509::octetStringContent({0x04, 0x02, 0x01, 0x02, 0x00}).has_value());
    // The length says five bytes and only one is there.
    EXPECT_FALSE(x509::octetStringContent({0x04, 0x05, 0x01}).has_value());
    EXPECT_FALSE(x509::octetStringContent({}).has_value());
}

} // namespace
