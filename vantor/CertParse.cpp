/*
 * Turns what x509::Certificate reads from DER into the integers, byte strings and UTF-16 text of
 * PublicKeyFacts and CertInfo. Functions that take a certificate parse it afresh and stop if it is
 * not valid, so no state is shared between calls. The others work on bare values, such as a
 * modulus, curve parameters or a point from a token attribute. On failure ParseCertInfo may have
 * filled part of its output, so use that only when it returns 0.
 */
#include "vantor/CertParse.h"

#include "vantor/vantor.h"

#include "X509Certificate.h"

#include <utility>

namespace vantor {
namespace {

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
            // The mask keeps the payload bits of the lead byte. For E5 BC A0, n is 3 and the mask
            // 0x0F, giving 5, then 0x17C, then U+5F20.
            uint32_t v = c & (0x7F >> n);
            for (size_t k = 1; ok && k < n; ++k) {
                const auto cc = static_cast<unsigned char>(in[i + k]);
                ok = (cc & 0xC0) == 0x80;
                v = (v << 6) | (cc & 0x3F);
            }
            // Smallest code point for each sequence length; it rejects overlong forms such as C0
            // 80, which would decode to 0.
            static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
            if (ok && v >= minimum[n] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                cp = v;
            } else {
                // Skip only the lead byte, so E5 41 becomes U+FFFD and "A" instead of losing the
                // "A".
                n = 1;
            }
        }
        if (cp >= 0x10000) {
            // Surrogate pair: U+1F600 leaves 0xF600, which splits into D83D and DE00.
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

// The name a certificate is issued to or by: the last (most detailed) common name, or the whole
// distinguished name when it has none.
std::u16string DisplayName(const x509::Certificate &cert, x509::Principal which)
{
    const std::vector<x509::NameEntry> entries = cert.name(which);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->type.oid != x509::kCommonName)
            continue;
        if (it->decoded && !it->text.empty())
            return Utf8ToUtf16(it->text);
        // An unusable last common name is not replaced by an earlier one; the whole distinguished
        // name is used.
        break;
    }
    return Utf8ToUtf16(cert.nameRfc2253(which));
}

bool FillDate(const x509::Time &time, int32_t out[9])
{
    if (!time.valid)
        return false;
    out[0] = time.year;
    out[1] = time.month;
    out[2] = time.day;
    out[3] = time.hour;
    out[4] = time.minute;
    out[5] = time.second;
    // Weekday and day of year from the civil date.
    int y = out[0];
    const int m = out[1];
    const int d = out[2];
    static const int offsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    const int yy = m < 3 ? y - 1 : y;
    // Sunday is 0, and January and February count with the year before. For 2024-01-02: (2023 +
    // 505 - 20 + 5 + 0 + 2) % 7 = 2, a Tuesday.
    out[6] = (yy + yy / 4 - yy / 100 + yy / 400 + offsets[m - 1] + d) % 7;
    static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // Counts from 1: 1 March 2024 is 59 + 1 + 1 = 61.
    out[7] = before[m - 1] + d + ((leap && m > 2) ? 1 : 0);
    out[8] = 0;
    return true;
}

} // namespace

bool CertKeyUsage(const Bytes &der, bool &hasKeyUsage, uint32_t &keyUsage)
{
    const x509::Certificate cert = x509::Certificate::fromDer(der);
    if (!cert.valid())
        return false;
    const std::optional<uint32_t> usage = cert.keyUsage();
    // Without the extension this reports false and a zero mask, but still succeeds.
    hasKeyUsage = usage.has_value();
    keyUsage = usage.value_or(0);
    return true;
}

bool KeyUsageIsExchange(uint32_t keyUsage)
{
    return (keyUsage & (x509::kKeyEncipherment | x509::kDataEncipherment | x509::kKeyAgreement)) != 0;
}

// Leading zero bytes do not count: 01 00 01 gives 2 * 8 + 1 = 17. Empty or all-zero input gives 0.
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
    return x509::curveBits(ecParams);
}

Bytes EcPointFromAttribute(const Bytes &value)
{
    // PKCS#11 wants the point wrapped in a DER OCTET STRING; some modules give it raw.
    if (value.size() > 2 && value[0] == 0x04) {
        std::optional<Bytes> inner = x509::octetStringContent(value);
        if (inner && !inner->empty() && ((*inner)[0] == 0x04 || (*inner)[0] == 0x02 || (*inner)[0] == 0x03))
            return std::move(*inner);
    }
    return value;
}

int32_t CertPublicKey(const Bytes &der, PublicKeyFacts &out)
{
    const x509::Certificate cert = x509::Certificate::fromDer(der);
    if (!cert.valid())
        return VANTOR_E_BAD_CERTIFICATE;
    x509::PublicKey key = cert.publicKey();
    if (key.type == x509::KeyType::Rsa) {
        if (!key.blobOk)
            return VANTOR_E_UNSUPPORTED_KEY;
        out.algorithm = 0;
        out.bits = BitLength(key.blob);
        out.blob = std::move(key.blob);
        return 0;
    }
    if (key.type == x509::KeyType::Ec || key.type == x509::KeyType::Sm2) {
        out.algorithm = 3;
        out.bits = key.bits;
        // A missing point is no error: the call still returns 0 and leaves out.blob as it was.
        if (!key.blob.empty())
            out.blob = std::move(key.blob);
        return 0;
    }
    return VANTOR_E_UNSUPPORTED_KEY;
}

int32_t ParseCertInfo(const uint8_t *der, uint32_t length, CertInfo &out)
{
    const x509::Certificate cert = x509::Certificate::fromDer(der, length);
    if (!cert.valid())
        return VANTOR_E_BAD_CERTIFICATE;
    out.subject = DisplayName(cert, x509::Principal::Subject);
    out.issuer = DisplayName(cert, x509::Principal::Issuer);
    out.version = static_cast<int32_t>(cert.version());

    out.serialHex = cert.serialHex();
    if (out.serialHex.empty())
        return VANTOR_E_BAD_CERTIFICATE;

    if (!FillDate(cert.notBefore(), out.notBefore) || !FillDate(cert.notAfter(), out.notAfter))
        return VANTOR_E_BAD_CERTIFICATE;

    // isCa also counts v1 self-signed certificates, which act as roots.
    const bool ca = cert.isCa();
    // 0 is not a CA, 1 a self-signed CA, 2 any other CA. A self-signed certificate that is no CA
    // stays 0.
    out.kind = !ca ? 0 : (cert.selfSigned() ? 1 : 2);
    return 0;
}

} // namespace vantor
