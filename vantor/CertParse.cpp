#include "vantor/CertParse.h"

#include "vantor/vantor.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

namespace vantor {
namespace {

struct X509Free
{
    void operator()(X509 *x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Parses exactly one certificate that fills the whole buffer.
X509Ptr ParseDer(const uint8_t *der, size_t length)
{
    if (!der || length == 0 || length > 0x7fffffff)
        return nullptr;
    const unsigned char *p = der;
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(length)));
    if (!cert || p != der + length)
        return nullptr;
    return cert;
}

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(const std::string &in)
{
    std::u16string out;
    size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        uint32_t cp = 0xFFFD;
        size_t n = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            n = 4;
        }
        if (n > 1) {
            bool ok = i + n <= in.size();
            uint32_t v = c & (0x7F >> n);
            for (size_t k = 1; ok && k < n; ++k) {
                const auto cc = static_cast<unsigned char>(in[i + k]);
                ok = (cc & 0xC0) == 0x80;
                v = (v << 6) | (cc & 0x3F);
            }
            static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
            if (ok && v >= minimum[n] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                cp = v;
            } else {
                n = 1;
            }
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return out;
}

// The name a certificate is issued to or by: the last (most specific) common name, or the whole
// distinguished name when it has none.
std::u16string DisplayName(const X509_NAME *name)
{
    int index = -1;
    int last = -1;
    while ((index = X509_NAME_get_index_by_NID(name, NID_commonName, index)) >= 0)
        last = index;
    if (last >= 0) {
        const ASN1_STRING *data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, last));
        unsigned char *utf8 = nullptr;
        const int len = ASN1_STRING_to_UTF8(&utf8, data);
        if (len >= 0) {
            std::string text(reinterpret_cast<char *>(utf8), static_cast<size_t>(len));
            OPENSSL_free(utf8);
            if (!text.empty())
                return Utf8ToUtf16(text);
        }
    }
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    std::string text(data ? data : "", len > 0 ? static_cast<size_t>(len) : 0);
    BIO_free(bio);
    return Utf8ToUtf16(text);
}

bool FillDate(const ASN1_TIME *time, int32_t out[9])
{
    struct tm tm
    {
    };
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return false;
    out[0] = tm.tm_year + 1900;
    out[1] = tm.tm_mon + 1;
    out[2] = tm.tm_mday;
    out[3] = tm.tm_hour;
    out[4] = tm.tm_min;
    out[5] = tm.tm_sec;
    // Weekday and day of year from the civil date (ASN1_TIME_to_tm leaves them to the caller).
    int y = out[0];
    const int m = out[1];
    const int d = out[2];
    static const int offsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    const int yy = m < 3 ? y - 1 : y;
    out[6] = (yy + yy / 4 - yy / 100 + yy / 400 + offsets[m - 1] + d) % 7;
    static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    out[7] = before[m - 1] + d + ((leap && m > 2) ? 1 : 0);
    out[8] = 0;
    return true;
}

} // namespace

bool CertKeyUsage(const Bytes &der, bool &hasKeyUsage, uint32_t &keyUsage)
{
    X509Ptr cert = ParseDer(der.data(), der.size());
    if (!cert)
        return false;
    const uint32_t flags = X509_get_extension_flags(cert.get());
    hasKeyUsage = (flags & EXFLAG_KUSAGE) != 0;
    keyUsage = hasKeyUsage ? X509_get_key_usage(cert.get()) : 0;
    return true;
}

bool KeyUsageIsExchange(uint32_t keyUsage)
{
    return (keyUsage & (KU_KEY_ENCIPHERMENT | KU_DATA_ENCIPHERMENT | KU_KEY_AGREEMENT)) != 0;
}

int32_t BitLength(const Bytes &bigEndian)
{
    size_t i = 0;
    while (i < bigEndian.size() && bigEndian[i] == 0)
        ++i;
    if (i == bigEndian.size())
        return 0;
    int top = 0;
    for (uint8_t b = bigEndian[i]; b; b >>= 1)
        ++top;
    return static_cast<int32_t>((bigEndian.size() - i - 1) * 8 + static_cast<size_t>(top));
}

int32_t CurveBits(const Bytes &ecParams)
{
    if (ecParams.empty())
        return 0;
    const unsigned char *p = ecParams.data();
    ASN1_OBJECT *oid = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(ecParams.size()));
    if (!oid)
        return 0;
    const int nid = OBJ_obj2nid(oid);
    ASN1_OBJECT_free(oid);
    if (nid == NID_undef)
        return 0;
    EC_GROUP *group = EC_GROUP_new_by_curve_name(nid);
    if (!group)
        return 0;
    const int bits = EC_GROUP_get_degree(group);
    EC_GROUP_free(group);
    return bits;
}

Bytes EcPointFromAttribute(const Bytes &value)
{
    // PKCS#11 wants the point wrapped in a DER OCTET STRING; some modules give it raw.
    if (value.size() > 2 && value[0] == 0x04) {
        const unsigned char *p = value.data();
        ASN1_OCTET_STRING *octets = d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(value.size()));
        if (octets) {
            const bool whole = p == value.data() + value.size();
            Bytes inner(ASN1_STRING_get0_data(octets),
                        ASN1_STRING_get0_data(octets) + ASN1_STRING_length(octets));
            ASN1_OCTET_STRING_free(octets);
            if (whole && !inner.empty() && (inner[0] == 0x04 || inner[0] == 0x02 || inner[0] == 0x03))
                return inner;
        }
    }
    return value;
}

int32_t CertPublicKey(const Bytes &der, PublicKeyFacts &out)
{
    X509Ptr cert = ParseDer(der.data(), der.size());
    if (!cert)
        return VANTOR_E_BAD_CERTIFICATE;
    EVP_PKEY *key = X509_get0_pubkey(cert.get());
    if (!key)
        return VANTOR_E_UNSUPPORTED_KEY;
    const int id = EVP_PKEY_get_base_id(key);
    if (id == EVP_PKEY_RSA) {
        BIGNUM *n = nullptr;
        if (!EVP_PKEY_get_bn_param(key, "n", &n))
            return VANTOR_E_UNSUPPORTED_KEY;
        out.algorithm = 0;
        out.bits = BN_num_bits(n);
        out.blob.resize(static_cast<size_t>(BN_num_bytes(n)));
        BN_bn2bin(n, out.blob.data());
        BN_free(n);
        return 0;
    }
    if (id == EVP_PKEY_EC || id == EVP_PKEY_SM2) {
        out.algorithm = 3;
        out.bits = EVP_PKEY_get_bits(key);
        unsigned char *point = nullptr;
        const size_t len = EVP_PKEY_get1_encoded_public_key(key, &point);
        if (len > 0 && point)
            out.blob.assign(point, point + len);
        OPENSSL_free(point);
        return 0;
    }
    return VANTOR_E_UNSUPPORTED_KEY;
}

int32_t ParseCertInfo(const uint8_t *der, uint32_t length, CertInfo &out)
{
    X509Ptr cert = ParseDer(der, length);
    if (!cert)
        return VANTOR_E_BAD_CERTIFICATE;
    out.subject = DisplayName(X509_get_subject_name(cert.get()));
    out.issuer = DisplayName(X509_get_issuer_name(cert.get()));
    out.version = static_cast<int32_t>(X509_get_version(cert.get()) + 1);

    BIGNUM *serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
    if (!serial)
        return VANTOR_E_BAD_CERTIFICATE;
    char *hex = BN_bn2hex(serial);
    BN_free(serial);
    if (!hex)
        return VANTOR_E_INTERNAL;
    out.serialHex = hex;
    OPENSSL_free(hex);

    if (!FillDate(X509_get0_notBefore(cert.get()), out.notBefore) ||
        !FillDate(X509_get0_notAfter(cert.get()), out.notAfter))
        return VANTOR_E_BAD_CERTIFICATE;

    // X509_check_ca also counts v1 self-signed certificates, which act as roots.
    const bool ca = X509_check_ca(cert.get()) != 0;
    const bool selfSigned = (X509_get_extension_flags(cert.get()) & EXFLAG_SS) != 0;
    out.kind = !ca ? 0 : (selfSigned ? 1 : 2);
    return 0;
}

} // namespace vantor
