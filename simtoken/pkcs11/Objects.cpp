/*
 * Turns a key record into the list of PKCS#11 objects that a search or an attribute read works on.
 * Each pair's certificate and public key are parsed with OpenSSL into intermediate parts first,
 * and objects are added only once the parsing they depend on has succeeded. The parts are then
 * written into attribute maps as raw bytes, in the form PKCS#11 callers exchange them, so that
 * template matching is a plain byte comparison. Private key bytes stay outside those maps. Nothing
 * is kept between calls, and handles are left at 0 here.
 */
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>

// pkcs11.h defines lower-case field-name macros; it comes after the system headers.
#include "Objects.h"
#include "store/Der.h"

namespace simtoken {
namespace {

// Copies the number in the machine's own byte order and width, because PKCS#11 passes CK_ULONG
// attributes as a memory image. With an 8-byte little-endian CK_ULONG, class 3 becomes 03 followed
// by seven zero bytes.
Bytes ulongAttr(CK_ULONG v)
{
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}
// Gives exactly one byte, the size of CK_BBOOL; a template that passes a four-byte integer fails
// the length test in matches().
Bytes boolAttr(bool v)
{
    return Bytes{static_cast<std::uint8_t>(v ? CK_TRUE : CK_FALSE)};
}
Bytes textAttr(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// Big-endian bytes without leading zeros, so the exponent 65537 becomes 01 00 01. OpenSSL
// allocates the number because bn starts as null, hence the BN_free. A key without the parameter
// gives an empty result, which publicParts() treats as failure.
Bytes bnBytes(const EVP_PKEY *key, const char *name)
{
    BIGNUM *bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1)
        return {};
    Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

// The other fields may be used only when ok is true; an early return can leave them half filled.
struct PublicParts
{
    bool ok = false;
    KeyAlg alg = KeyAlg::Rsa;
    Bytes modulus, exponent; // RSA
    CK_ULONG bits = 0;
    Bytes ecParams, ecPoint; // EC: named curve OID, DER OCTET STRING of the point
};

// Reads a DER SubjectPublicKeyInfo. Empty or unparsable input, a key that is neither RSA nor EC,
// and a missing component all come back with ok false.
PublicParts publicParts(const Bytes &spki)
{
    PublicParts parts;
    // The d2i functions advance the pointer they are given, so they get a local copy.
    const unsigned char *p = spki.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())), EVP_PKEY_free);
    if (!key)
        return parts;
    parts.bits = static_cast<CK_ULONG>(EVP_PKEY_get_bits(key.get()));
    int id = EVP_PKEY_get_base_id(key.get());
    if (id == EVP_PKEY_RSA) {
        parts.alg = KeyAlg::Rsa;
        parts.modulus = bnBytes(key.get(), OSSL_PKEY_PARAM_RSA_N);
        parts.exponent = bnBytes(key.get(), OSSL_PKEY_PARAM_RSA_E);
        parts.ok = !parts.modulus.empty() && !parts.exponent.empty();
    } else if (id == EVP_PKEY_EC) {
        parts.alg = KeyAlg::Ec;
        char group[80] = {};
        std::size_t len = 0;
        if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                           &len) != 1)
            return parts;
        int nid = OBJ_txt2nid(group);
        if (nid == NID_undef)
            nid = OBJ_sn2nid(group);
        const ASN1_OBJECT *oid = OBJ_nid2obj(nid);
        if (!oid)
            return parts;
        // CKA_EC_PARAMS holds the DER of the curve's object identifier, not its name; for P-256
        // that is 10 bytes, starting with 06 08.
        parts.ecParams = toDer(oid, i2d_ASN1_OBJECT);
        // Room for an uncompressed P-521 point, which takes 1 + 2 * 66 = 133 bytes. A point that
        // does not fit makes the call fail and the key is rejected.
        unsigned char point[200];
        std::size_t pointLen = 0;
        if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point,
                                            sizeof point, &pointLen) != 1)
            return parts;
        // PKCS#11 expects the point inside a DER OCTET STRING: an uncompressed P-256 point of 65
        // bytes grows to 67, with 04 41 in front.
        ASN1_OCTET_STRING *os = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(os, point, static_cast<int>(pointLen));
        parts.ecPoint = toDer(os, i2d_ASN1_OCTET_STRING);
        ASN1_OCTET_STRING_free(os);
        parts.ok = !parts.ecParams.empty() && !parts.ecPoint.empty();
    }
    return parts;
}

struct CertParts
{
    bool ok = false;
    Bytes subject, issuer, serial, spki;
};

// Names and serial number keep their full DER encoding, tag and length included, since callers
// compare these attributes byte by byte. Serial 5 is therefore 02 01 05.
CertParts certParts(const Bytes &certDer)
{
    CertParts parts;
    const unsigned char *p = certDer.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(certDer.size())),
                                                     X509_free);
    if (!cert)
        return parts;
    parts.subject = toDer(X509_get_subject_name(cert.get()), i2d_X509_NAME);
    parts.issuer = toDer(X509_get_issuer_name(cert.get()), i2d_X509_NAME);
    parts.serial = toDer(X509_get0_serialNumber(cert.get()), i2d_ASN1_INTEGER);
    parts.spki = toDer(X509_get_X509_PUBKEY(cert.get()), i2d_X509_PUBKEY);
    // The public key is not part of this test. If it is needed for key objects, publicParts()
    // checks it later.
    parts.ok = !parts.subject.empty() && !parts.issuer.empty() && !parts.serial.empty();
    return parts;
}

// The caller must set objectClass and isPrivate first: both are read here, and the class also goes
// into the identity.
void commonAttributes(Object &o, const Container &c, const KeyPair &pair)
{
    o.attributes[CKA_CLASS] = ulongAttr(o.objectClass);
    o.attributes[CKA_TOKEN] = boolAttr(true);
    o.attributes[CKA_PRIVATE] = boolAttr(o.isPrivate);
    o.attributes[CKA_MODIFIABLE] = boolAttr(false);
    o.attributes[CKA_COPYABLE] = boolAttr(false);
    o.attributes[CKA_DESTROYABLE] = boolAttr(false);
    o.attributes[CKA_LABEL] = textAttr(c.name);
    o.attributes[CKA_ID] = pair.id;
    // The zero bytes keep the fields apart. Without them, container "key" with spec 12 and
    // container "key1" with spec 2 would run together as "key12".
    o.identity = c.name + '\0' + std::to_string(pair.spec) + '\0' + std::to_string(o.objectClass);
}

// Serves both halves of a pair, so objectClass must already be set. The subject is empty when the
// pair has no certificate.
void keyAttributes(Object &o, const PublicParts &pub, const Bytes &subject, const Bytes &spki)
{
    o.attributes[CKA_KEY_TYPE] = ulongAttr(pub.alg == KeyAlg::Ec ? CKK_EC : CKK_RSA);
    o.attributes[CKA_LOCAL] = boolAttr(true);
    o.attributes[CKA_KEY_GEN_MECHANISM] =
        ulongAttr(pub.alg == KeyAlg::Ec ? CKM_EC_KEY_PAIR_GEN : CKM_RSA_PKCS_KEY_PAIR_GEN);
    o.attributes[CKA_DERIVE] = boolAttr(false);
    // An empty value still counts as present, so a template with a zero-length date matches.
    o.attributes[CKA_START_DATE] = {};
    o.attributes[CKA_END_DATE] = {};
    o.attributes[CKA_SUBJECT] = subject;
    o.attributes[CKA_PUBLIC_KEY_INFO] = spki;
    if (pub.alg == KeyAlg::Rsa) {
        o.attributes[CKA_MODULUS] = pub.modulus;
        o.attributes[CKA_PUBLIC_EXPONENT] = pub.exponent;
        o.attributes[CKA_MODULUS_BITS] = ulongAttr(pub.bits);
    } else {
        o.attributes[CKA_EC_PARAMS] = pub.ecParams;
        // The point is an attribute of public keys only; the private half carries just the curve.
        if (o.objectClass == CKO_PUBLIC_KEY)
            o.attributes[CKA_EC_POINT] = pub.ecPoint;
    }
}

} // namespace

bool Object::isSensitive(CK_ATTRIBUTE_TYPE type) const
{
    return std::find(sensitive.begin(), sensitive.end(), type) != sensitive.end();
}

// All entries must match, so an empty template (n = 0) matches every object. A sensitive type ends
// the match with false, so a search cannot confirm a guessed value.
bool Object::matches(const CK_ATTRIBUTE *tmpl, CK_ULONG n) const
{
    for (CK_ULONG i = 0; i < n; ++i) {
        auto it = attributes.find(tmpl[i].type);
        if (it == attributes.end() || isSensitive(tmpl[i].type))
            return false;
        if (it->second.size() != tmpl[i].ulValueLen)
            return false;
        // The lengths are equal by now. Zero-length values skip memcmp because pValue may be null
        // then.
        if (tmpl[i].ulValueLen && std::memcmp(it->second.data(), tmpl[i].pValue, tmpl[i].ulValueLen) != 0)
            return false;
    }
    return true;
}

// Emits public key, private key and certificate, in that order, for each pair. A pair holding only
// a certificate yields just the certificate object; one holding only a private key yields nothing,
// as there is no public part to describe it.
std::vector<Object> buildObjects(const KeyRecord &key)
{
    std::vector<Object> out;
    for (const Container &c : key.containers) {
        for (const KeyPair &pair : c.pairs) {
            CertParts cert;
            if (!pair.certificate.empty()) {
                cert = certParts(pair.certificate);
                // An unreadable certificate drops the whole pair, its keys included.
                if (!cert.ok)
                    continue;
            }
            // The stored public key takes precedence; the certificate's key is only the fallback.
            const Bytes &spki = pair.publicKey.empty() ? cert.spki : pair.publicKey;
            if (!pair.privateKey.empty() || !pair.publicKey.empty()) {
                PublicParts pub = publicParts(spki);
                if (!pub.ok)
                    continue;
                // Spec 1 marks an exchange pair; any other value gets the signing attributes only.
                const bool exchange = pair.spec == 1;
                Object pubObj;
                pubObj.objectClass = CKO_PUBLIC_KEY;
                commonAttributes(pubObj, c, pair);
                keyAttributes(pubObj, pub, cert.subject, spki);
                pubObj.attributes[CKA_VERIFY] = boolAttr(true);
                pubObj.attributes[CKA_VERIFY_RECOVER] = boolAttr(false);
                pubObj.attributes[CKA_ENCRYPT] = boolAttr(exchange);
                pubObj.attributes[CKA_WRAP] = boolAttr(exchange);
                pubObj.attributes[CKA_TRUSTED] = boolAttr(false);
                out.push_back(std::move(pubObj));
                if (!pair.privateKey.empty()) {
                    Object priv;
                    priv.objectClass = CKO_PRIVATE_KEY;
                    priv.isPrivate = true;
                    commonAttributes(priv, c, pair);
                    keyAttributes(priv, pub, cert.subject, spki);
                    priv.attributes[CKA_SENSITIVE] = boolAttr(true);
                    priv.attributes[CKA_ALWAYS_SENSITIVE] = boolAttr(true);
                    priv.attributes[CKA_EXTRACTABLE] = boolAttr(false);
                    priv.attributes[CKA_NEVER_EXTRACTABLE] = boolAttr(true);
                    priv.attributes[CKA_SIGN] = boolAttr(true);
                    priv.attributes[CKA_SIGN_RECOVER] = boolAttr(false);
                    // An exchange pair may decrypt and unwrap; a signature pair only signs.
                    priv.attributes[CKA_DECRYPT] = boolAttr(exchange);
                    priv.attributes[CKA_UNWRAP] = boolAttr(exchange);
                    priv.attributes[CKA_ALWAYS_AUTHENTICATE] = boolAttr(false);
                    priv.attributes[CKA_WRAP_WITH_TRUSTED] = boolAttr(false);
                    // None of these types is put into the attribute map. The list lets
                    // isSensitive() tell a withheld value from one the object does not have.
                    priv.sensitive = {CKA_VALUE,      CKA_PRIVATE_EXPONENT, CKA_PRIME_1,    CKA_PRIME_2,
                                      CKA_EXPONENT_1, CKA_EXPONENT_2,       CKA_COEFFICIENT};
                    priv.pkcs8 = pair.privateKey;
                    priv.alg = pub.alg;
                    priv.canSign = true;
                    // decryptData() handles RSA only, so an EC exchange pair does not get this
                    // flag.
                    priv.canDecrypt = exchange && pub.alg == KeyAlg::Rsa;
                    out.push_back(std::move(priv));
                }
            }
            if (!pair.certificate.empty()) {
                Object certObj;
                certObj.objectClass = CKO_CERTIFICATE;
                commonAttributes(certObj, c, pair);
                certObj.attributes[CKA_CERTIFICATE_TYPE] = ulongAttr(CKC_X_509);
                certObj.attributes[CKA_TRUSTED] = boolAttr(false);
                // 1: the token user's own certificate, 2: an authority's.
                certObj.attributes[CKA_CERTIFICATE_CATEGORY] = ulongAttr(pair.privateKey.empty() ? 2 : 1);
                certObj.attributes[CKA_VALUE] = pair.certificate;
                certObj.attributes[CKA_SUBJECT] = cert.subject;
                certObj.attributes[CKA_ISSUER] = cert.issuer;
                certObj.attributes[CKA_SERIAL_NUMBER] = cert.serial;
                // The validity period inside the certificate is not copied; both attributes exist
                // with zero length.
                certObj.attributes[CKA_START_DATE] = {};
                certObj.attributes[CKA_END_DATE] = {};
                certObj.attributes[CKA_PUBLIC_KEY_INFO] = cert.spki;
                out.push_back(std::move(certObj));
            }
        }
    }
    return out;
}

} // namespace simtoken
