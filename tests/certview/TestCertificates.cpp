/*
 * Generates a root, an intermediate, a user and an SM2 certificate with OpenSSL and returns them
 * as DER bytes. Each one goes through the same order: makeCert fills the body, addExt adds
 * extensions, the root key signs, and toDer encodes. The root comes first because the others take
 * their issuer name, extension context and signature from it. The result is built on the first
 * call of testCerts() and shared afterwards.
 */
#include "TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace {

// The context supplies what some values are derived from: "hash" uses the subject's public key and
// "keyid:always" the issuer's key identifier, so both must be set beforehand. X509_add_ext stores
// a copy, so the local extension is freed here.
void addExt(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        throw std::runtime_error("bad extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

void addName(X509_NAME *name, const char *field, const char *value)
{
    // The length -1 means a null-terminated value, and the position -1 with set 0 appends it as a
    // separate name component, so call order becomes display order.
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(value), -1,
                               -1, 0);
}

X509 *makeCert(EVP_PKEY *key, X509 *issuer, long serial, const char *cn, time_t from, time_t to)
{
    X509 *cert = X509_new();
    // X.509 versions are encoded from zero, so 2 means V3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    ASN1_TIME_set(X509_getm_notBefore(cert), from);
    ASN1_TIME_set(X509_getm_notAfter(cert), to);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    addName(name, "C", "CN");
    addName(name, "O", "Example Trust");
    addName(name, "CN", cn);
    // Without an issuer the certificate names itself. The issuer name is copied, so the subject
    // must be complete by this point.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

QByteArray toDer(X509 *cert)
{
    unsigned char *out = nullptr;
    const int n = i2d_X509(cert, &out);
    QByteArray der(reinterpret_cast<const char *>(out), n);
    OPENSSL_free(out);
    return der;
}

TestCerts build()
{
    TestCerts t;
    const time_t now = time(nullptr);
    const time_t day = 24 * 3600;

    EVP_PKEY *rootKey = EVP_RSA_gen(2048);
    X509 *root = makeCert(rootKey, nullptr, 1, "Test Root CA", now - day, now + 3650 * day);
    addExt(root, root, NID_basic_constraints, "critical,CA:TRUE");
    addExt(root, root, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExt(root, root, NID_subject_key_identifier, "hash");
    // Signing comes after the last extension, because the signature covers them all.
    X509_sign(root, rootKey, EVP_sha256());
    t.root = toDer(root);

    EVP_PKEY *caKey = EVP_EC_gen("P-256");
    X509 *ca = makeCert(caKey, root, 2, "Test Issuing CA", now - day, now + 1000 * day);
    addExt(ca, root, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExt(ca, root, NID_key_usage, "critical,keyCertSign,cRLSign");
    X509_sign(ca, rootKey, EVP_sha256());
    t.intermediate = toDer(ca);

    EVP_PKEY *userKey = EVP_RSA_gen(2048);
    const time_t from = now - 10 * day, to = now + 365 * day;
    // The serial needs more than 32 bits, so long must be 64 bits wide here. It is displayed as
    // "01 02 03 04 05".
    X509 *user = makeCert(userKey, root, 0x0102030405, "张三", from, to);
    addExt(user, root, NID_basic_constraints, "CA:FALSE");
    addExt(user, root, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExt(user, root, NID_ext_key_usage, "clientAuth,emailProtection");
    addExt(user, root, NID_subject_alt_name, "email:zhang@example.com,DNS:host.example.com");
    addExt(user, root, NID_subject_key_identifier, "hash");
    // This copies the key identifier that was added to the root earlier.
    addExt(user, root, NID_authority_key_identifier, "keyid:always");
    addExt(user, root, NID_crl_distribution_points, "URI:http://crl.example.com/root.crl");
    // An extension no viewer knows: shown as hex.
    ASN1_OBJECT *oid = OBJ_txt2obj("1.2.3.4.5.6", 1);
    ASN1_OCTET_STRING *data = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(data, reinterpret_cast<const unsigned char *>("\xCA\xFE\x01"), 3);
    X509_EXTENSION *custom = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, data);
    X509_add_ext(user, custom, -1);
    X509_EXTENSION_free(custom);
    ASN1_OCTET_STRING_free(data);
    ASN1_OBJECT_free(oid);
    X509_sign(user, rootKey, EVP_sha256());
    t.user = toDer(user);
    t.userNotBefore = QDateTime::fromSecsSinceEpoch(from, Qt::UTC);
    t.userNotAfter = QDateTime::fromSecsSinceEpoch(to, Qt::UTC);

    EVP_PKEY *sm2Key = EVP_EC_gen("SM2");
    X509 *sm2 = makeCert(sm2Key, root, 7, "SM2 User", from, to);
    addExt(sm2, root, NID_key_usage, "critical,digitalSignature");
    X509_sign(sm2, rootKey, EVP_sha256());
    t.sm2 = toDer(sm2);
    X509_free(sm2);
    EVP_PKEY_free(sm2Key);

    X509_free(user);
    X509_free(ca);
    X509_free(root);
    EVP_PKEY_free(userKey);
    EVP_PKEY_free(caKey);
    EVP_PKEY_free(rootKey);
    return t;
}

} // namespace

const TestCerts &testCerts()
{
    // A function-local static is initialised once, even with concurrent first calls. If build()
    // throws, the next call tries again.
    static const TestCerts certs = build();
    return certs;
}
