/*
 * Parses DER with OpenSSL and copies the results into plain C++ values, so callers see no OpenSSL
 * types. Only fromDer fills d; the readers dereference it unchecked, so valid() must hold before
 * they are called. Pointers borrowed from the certificate go through small helpers that copy them
 * into owned strings and vectors. Several readers empty the thread's error queue, so that a
 * failure they tolerate does not surface in a later OpenSSL call. The two functions at the end
 * decode separate buffers and need no certificate.
 */
#include "X509Certificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace x509 {

// keyUsage() returns OpenSSL's bits unconverted, so the header's constants must have the same
// values.
static_assert(kDigitalSignature == KU_DIGITAL_SIGNATURE && kNonRepudiation == KU_NON_REPUDIATION &&
              kKeyEncipherment == KU_KEY_ENCIPHERMENT && kDataEncipherment == KU_DATA_ENCIPHERMENT &&
              kKeyAgreement == KU_KEY_AGREEMENT && kKeyCertSign == KU_KEY_CERT_SIGN &&
              kCrlSign == KU_CRL_SIGN && kEncipherOnly == KU_ENCIPHER_ONLY &&
              kDecipherOnly == KU_DECIPHER_ONLY);

namespace {

// The free function is a template argument, so the deleter holds no state. It must return void,
// which is why BioPtr uses BIO_free_all.
template <typename T, void (*Free)(T *)> struct Deleter
{
    void operator()(T *p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Copies the content without tag and length. For a bit string, the count of unused bits is not
// part of the result. Null and empty both give an empty vector.
Bytes bytesOf(const ASN1_STRING *s)
{
    if (!s || ASN1_STRING_length(s) <= 0)
        return {};
    const unsigned char *data = ASN1_STRING_get0_data(s);
    return Bytes(data, data + ASN1_STRING_length(s));
}

std::string bioText(BIO *bio)
{
    char *data = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminating zero, so the text is
    // copied by length while the BIO still lives.
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 && data ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// The first queued OpenSSL error's reason; the queue is emptied.
std::string takeErrorReason()
{
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0)
        return {};
    if (const char *reason = ERR_reason_error_string(e))
        return reason;
    // Reached when OpenSSL has no text for the code; the prefix, 16 hex digits and the terminator
    // take 23 bytes.
    char buf[40];
    std::snprintf(buf, sizeof buf, "error %lx", e);
    return buf;
}

std::string oidText(const ASN1_OBJECT *obj)
{
    // Long enough for any OID a certificate names in practice; longer ones are cut.
    char buf[128];
    // The last argument forces dotted digits even for known objects, so the result can be compared
    // with constants such as kCommonName.
    OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return buf;
}

Object objectOf(const ASN1_OBJECT *obj)
{
    Object o;
    if (!obj)
        return o;
    o.oid = oidText(obj);
    const int nid = OBJ_obj2nid(obj);
    const char *sn = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    const char *ln = nid != NID_undef ? OBJ_nid2ln(nid) : nullptr;
    o.shortName = sn ? sn : o.oid;
    o.longName = ln ? ln : o.oid;
    return o;
}

// Decodes any ASN.1 string type to UTF-8; false when OpenSSL cannot.
bool toUtf8(const ASN1_STRING *s, std::string &out)
{
    unsigned char *utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, s);
    if (n < 0)
        return false;
    // An empty string counts as decoded. On failure out is left as it was.
    out.clear();
    if (utf8 && n > 0)
        out.assign(reinterpret_cast<const char *>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    return true;
}

Time timeOf(const ASN1_TIME *t)
{
    Time out;
    struct tm tm = {};
    // The null check matters: ASN1_TIME_to_tm takes null to mean the current time.
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return out;
    out.valid = true;
    // struct tm counts years from 1900 and months from 0: 124 and 2 become 2024 and 3.
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    return out;
}

} // namespace

struct Certificate::Impl
{
    // Takes ownership of c. Copying is deleted because two owners would free the same certificate
    // twice.
    explicit Impl(X509 *c) : cert(c) {}
    ~Impl() { X509_free(cert); }
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;

    // The name belongs to cert and must not be freed or outlive it.
    const X509_NAME *name(Principal which) const
    {
        return which == Principal::Subject ? X509_get_subject_name(cert) : X509_get_issuer_name(cert);
    }

    X509 *cert;
};

// These are defined here because unique_ptr can destroy an Impl only where the type is complete.
Certificate::Certificate() = default;
Certificate::~Certificate() = default;
Certificate::Certificate(Certificate &&) noexcept = default;
Certificate &Certificate::operator=(Certificate &&) noexcept = default;

Certificate Certificate::fromDer(const uint8_t *der, size_t length, Trailing trailing)
{
    Certificate out;
    // Drops errors left by earlier calls, so that error_ can only come from this parse.
    ERR_clear_error();
    // A buffer that must be exactly one certificate keeps to what a signed 32-bit length holds.
    const size_t limit = trailing == Trailing::Reject ? 0x7fffffff : static_cast<size_t>(LONG_MAX);
    // These refusals happen before OpenSSL is called, so the result is invalid with an empty
    // error().
    if (!der || length == 0 || (trailing == Trailing::Reject && length > limit))
        return out;
    const unsigned char *p = der;
    // The length parameter is a signed long, hence the clamp. On success p has moved just past the
    // certificate.
    X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(std::min(length, limit)));
    if (!cert) {
        out.error_ = takeErrorReason();
        return out;
    }
    const auto used = static_cast<size_t>(p - der);
    // With a 1000-byte certificate in a 1010-byte buffer, used is 1000: Reject returns an invalid
    // result, Allow keeps the certificate with length() 1000.
    if (trailing == Trailing::Reject && used != length) {
        X509_free(cert);
        ERR_clear_error();
        return out;
    }
    out.d = std::make_unique<Impl>(cert);
    out.length_ = used;
    ERR_clear_error();
    return out;
}

int Certificate::version() const
{
    // The encoding counts from zero, so a stored 2 means version 3.
    return static_cast<int>(X509_get_version(d->cert) + 1);
}

Bytes Certificate::serial() const
{
    // OpenSSL keeps an integer as its magnitude with the sign apart, so the DER content 00 80
    // comes back as the single byte 80.
    return bytesOf(X509_get0_serialNumber(d->cert));
}

std::string Certificate::serialHex() const
{
    BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(d->cert), nullptr);
    if (!bn)
        return {};
    char *hex = BN_bn2hex(bn);
    BN_free(bn);
    if (!hex)
        return {};
    std::string out(hex);
    OPENSSL_free(hex);
    return out;
}

std::vector<NameEntry> Certificate::name(Principal which) const
{
    std::vector<NameEntry> out;
    const X509_NAME *name = d->name(which);
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY *e = X509_NAME_get_entry(name, i);
        const ASN1_STRING *data = X509_NAME_ENTRY_get_data(e);
        NameEntry entry;
        entry.type = objectOf(X509_NAME_ENTRY_get_object(e));
        // A value that cannot be decoded still gets its entry, with raw filled, so the list keeps
        // every attribute in certificate order.
        entry.decoded = toUtf8(data, entry.text);
        entry.raw = bytesOf(data);
        out.push_back(std::move(entry));
    }
    return out;
}

std::string Certificate::nameRfc2253(Principal which) const
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio)
        return {};
    // The RFC 2253 flags print the last name component first, the reverse of name(). Taking out
    // ESC_MSB stops bytes above 0x7F from being written as hex escapes.
    X509_NAME_print_ex(bio.get(), d->name(which), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    return bioText(bio.get());
}

Time Certificate::notBefore() const
{
    return timeOf(X509_get0_notBefore(d->cert));
}

Time Certificate::notAfter() const
{
    return timeOf(X509_get0_notAfter(d->cert));
}

std::optional<uint32_t> Certificate::keyUsage() const
{
    // Without the extension X509_get_key_usage returns all bits set, which would read as every
    // usage allowed.
    if ((X509_get_extension_flags(d->cert) & EXFLAG_KUSAGE) == 0)
        return std::nullopt;
    return X509_get_key_usage(d->cert);
}

std::vector<Object> Certificate::extendedKeyUsage() const
{
    std::vector<Object> out;
    auto *eku =
        static_cast<EXTENDED_KEY_USAGE *>(X509_get_ext_d2i(d->cert, NID_ext_key_usage, nullptr, nullptr));
    if (!eku) {
        ERR_clear_error();
        return out;
    }
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i)
        out.push_back(objectOf(sk_ASN1_OBJECT_value(eku, i)));
    // Frees the stack and its objects; objectOf has already copied what out needs.
    sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
    return out;
}

bool Certificate::isCa() const
{
    // OpenSSL returns different nonzero codes for different kinds of evidence; all of them count
    // here.
    return X509_check_ca(d->cert) != 0;
}

bool Certificate::selfSigned() const
{
    // The flag comes from comparing issuer and subject data; the signature is not verified.
    return (X509_get_extension_flags(d->cert) & EXFLAG_SS) != 0;
}

PublicKey Certificate::publicKey() const
{
    PublicKey k;
    // The raw bits and the algorithm are read before the key is decoded, so they are present even
    // when type stays None.
    k.encoded = bytesOf(X509_get0_pubkey_bitstr(d->cert));
    ASN1_OBJECT *alg = nullptr;
    X509_PUBKEY_get0_param(&alg, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(d->cert));
    k.algorithm = objectOf(alg);
    EVP_PKEY *key = X509_get0_pubkey(d->cert);
    if (!key) {
        ERR_clear_error();
        return k;
    }
    k.bits = EVP_PKEY_get_bits(key);
    const int id = EVP_PKEY_get_base_id(key);
    k.type = id == EVP_PKEY_RSA   ? KeyType::Rsa
             : id == EVP_PKEY_EC  ? KeyType::Ec
             : id == EVP_PKEY_SM2 ? KeyType::Sm2
                                  : KeyType::Other;
    char group[80] = {};
    size_t len = 0;
    // Keys without a group fail this call and keep an empty name; the error is cleared at the end.
    if (EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &len) == 1)
        k.group.assign(group, len);
    if (k.type == KeyType::Rsa) {
        BIGNUM *n = nullptr;
        if (EVP_PKEY_get_bn_param(key, "n", &n)) {
            // BN_num_bytes leaves out leading zeros: a 2048-bit modulus takes 256 bytes, without
            // the sign byte DER puts in front.
            k.blob.resize(static_cast<size_t>(BN_num_bytes(n)));
            BN_bn2bin(n, k.blob.data());
            BN_free(n);
            k.blobOk = true;
        }
    } else if (k.type == KeyType::Ec || k.type == KeyType::Sm2) {
        unsigned char *point = nullptr;
        // The call allocates point, so it is freed below. An uncompressed P-256 point has 65
        // bytes: 04 and two 32-byte coordinates.
        const size_t n = EVP_PKEY_get1_encoded_public_key(key, &point);
        if (n > 0 && point)
            k.blob.assign(point, point + n);
        OPENSSL_free(point);
        k.blobOk = true;
    }
    ERR_clear_error();
    return k;
}

std::vector<Extension> Certificate::extensions() const
{
    std::vector<Extension> out;
    const int count = X509_get_ext_count(d->cert);
    for (int i = 0; i < count; ++i) {
        X509_EXTENSION *ext = X509_get_ext(d->cert, i);
        Extension e;
        e.type = objectOf(X509_EXTENSION_get_object(ext));
        e.critical = X509_EXTENSION_get_critical(ext) != 0;
        e.value = bytesOf(X509_EXTENSION_get_data(ext));
        BioPtr bio(BIO_new(BIO_s_mem()));
        // With flags 0 an extension OpenSSL does not know fails instead of being dumped, which
        // leaves text empty.
        if (bio && X509V3_EXT_print(bio.get(), ext, 0, 0) == 1)
            e.text = bioText(bio.get());
        ERR_clear_error();
        out.push_back(std::move(e));
    }
    return out;
}

Object Certificate::signatureAlgorithm() const
{
    const X509_ALGOR *alg = nullptr;
    X509_get0_signature(nullptr, &alg, d->cert);
    const ASN1_OBJECT *obj = nullptr;
    if (alg)
        X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    return objectOf(obj);
}

Bytes Certificate::signature() const
{
    const ASN1_BIT_STRING *sig = nullptr;
    X509_get0_signature(&sig, nullptr, d->cert);
    return bytesOf(sig);
}

Bytes Certificate::fingerprint(Digest digest) const
{
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    const EVP_MD *md = digest == Digest::Sha1 ? EVP_sha1() : EVP_sha256();
    // n receives the digest's real size, 20 bytes for SHA-1 and 32 for SHA-256.
    if (X509_digest(d->cert, md, buf, &n) != 1) {
        ERR_clear_error();
        return {};
    }
    return Bytes(buf, buf + n);
}

int curveBits(const Bytes &ecParams)
{
    if (ecParams.empty())
        return 0;
    const unsigned char *p = ecParams.data();
    // Only a named curve decodes here; parameters spelled out as a SEQUENCE give 0.
    ASN1_OBJECT *oid = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(ecParams.size()));
    if (!oid) {
        ERR_clear_error();
        return 0;
    }
    const int nid = OBJ_obj2nid(oid);
    ASN1_OBJECT_free(oid);
    if (nid == NID_undef)
        return 0;
    EC_GROUP *group = EC_GROUP_new_by_curve_name(nid);
    if (!group) {
        ERR_clear_error();
        return 0;
    }
    // The degree is the size of the curve's field: the OID of prime256v1 gives 256.
    const int bits = EC_GROUP_get_degree(group);
    EC_GROUP_free(group);
    return bits;
}

std::optional<Bytes> octetStringContent(const Bytes &der)
{
    if (der.empty() || der.size() > 0x7fffffff)
        return std::nullopt;
    const unsigned char *p = der.data();
    ASN1_OCTET_STRING *octets = d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(der.size()));
    if (!octets) {
        ERR_clear_error();
        return std::nullopt;
    }
    // 04 02 AA BB gives AA BB, and 04 00 gives present but empty content. One more byte after
    // either gives nullopt.
    const bool whole = p == der.data() + der.size();
    Bytes content = bytesOf(octets);
    ASN1_OCTET_STRING_free(octets);
    if (!whole)
        return std::nullopt;
    return content;
}

} // namespace x509
