/*
 * Builds X.509 certificates in memory with OpenSSL and hands them out as DER bytes. An Authority
 * keeps its certificate open for as long as it lives, because issue() needs its name and key to
 * sign end-entity certificates; those are encoded and freed at once. The keys come from a
 * per-process pool and belong to no Authority. Failed key generation, extensions, signing and
 * encoding throw std::runtime_error.
 */
#include "TestCerts.h"

#include <fstream>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace testcerts {
namespace {

// Key generation is the slow part; the tests share one key of each kind per process.
EVP_PKEY *sharedKey(KeyAlg alg)
{
    // Both keys are made on the first call, whichever kind is asked for, and stay for the life of
    // the process. Callers must not free them.
    static EVP_PKEY *rsa = EVP_RSA_gen(2048);
    static EVP_PKEY *ec = EVP_EC_gen("P-256");
    EVP_PKEY *k = alg == KeyAlg::Rsa ? rsa : ec;
    if (!k)
        throw std::runtime_error("key generation failed");
    return k;
}

void addExt(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        throw std::runtime_error("extension failed");
    // X509_add_ext stores its own copy, with -1 appending it, so the extension is still ours to
    // free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509 *makeCert(const std::string &cn, const std::string &org, EVP_PKEY *subjectKey, X509 *issuerCert,
               EVP_PKEY *issuerKey, bool ca, const char *keyUsage, uint64_t fixedSerial = 0)
{
    X509 *cert = X509_new();
    // The version field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    unsigned char serial[12];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    if (fixedSerial != 0)
        ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), fixedSerial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(org.c_str()),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn.c_str()),
                               -1, -1, 0);
    // The name is copied here, so a self-signed certificate needs its subject entries filled in
    // first.
    X509_set_issuer_name(cert, issuerCert ? X509_get_subject_name(issuerCert) : name);
    X509_set_pubkey(cert, subjectKey);
    X509 *issuer = issuerCert ? issuerCert : cert;
    addExt(cert, issuer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExt(cert, issuer, NID_key_usage, keyUsage);
    // "hash" digests the subject's public key, so the key must already be set.
    addExt(cert, issuer, NID_subject_key_identifier, "hash");
    if (!X509_sign(cert, issuerKey, EVP_sha256()))
        throw std::runtime_error("signing failed");
    return cert;
}

Der toDer(X509 *cert)
{
    // With a null pointer i2d_X509 allocates the buffer itself, and OPENSSL_free has to release
    // it.
    unsigned char *buf = nullptr;
    const int len = i2d_X509(cert, &buf);
    if (len <= 0)
        throw std::runtime_error("encoding failed");
    Der out(buf, buf + len);
    OPENSSL_free(buf);
    return out;
}

} // namespace

struct Authority::Impl
{
    X509 *cert = nullptr;
    EVP_PKEY *key = nullptr;
};

Authority::Authority(const std::string &commonName, const Authority *issuer) : d(std::make_unique<Impl>())
{
    d->key = sharedKey(KeyAlg::Rsa);
    d->cert = makeCert(commonName, "Test Org", d->key, issuer ? issuer->d->cert : nullptr,
                       issuer ? issuer->d->key : d->key, true, "critical,keyCertSign,cRLSign");
    der_ = toDer(d->cert);
}

Authority::~Authority()
{
    // Only the certificate is owned; the key is shared with other authorities and issued
    // certificates.
    X509_free(d->cert);
}

Der Authority::issue(const std::string &commonName, KeyAlg alg, Usage usage, const std::string &organisation,
                     uint64_t serial) const
{
    // An RSA key encrypts the exchanged key, while an EC key can only agree on one.
    const char *ku =
        usage == Usage::Exchange
            ? (alg == KeyAlg::Rsa ? "critical,keyEncipherment,dataEncipherment" : "critical,keyAgreement")
            : "critical,digitalSignature,nonRepudiation";
    X509 *cert = makeCert(commonName, organisation, sharedKey(alg), d->cert, d->key, false, ku, serial);
    Der out = toDer(cert);
    X509_free(cert);
    return out;
}

const Authority &Root()
{
    static const Authority root("Test Root CA", nullptr);
    return root;
}

const Authority &Intermediate()
{
    // Constructing this calls Root() first, so the root also outlives it at exit.
    static const Authority intermediate("Test Issuing CA", &Root());
    return intermediate;
}

bool WriteFile(const std::string &path, const Der &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

} // namespace testcerts
