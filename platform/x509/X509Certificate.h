// Reads X.509 certificates (DER) and the key encodings next to them. Plain C++ over OpenSSL, no
// Qt: the token library and the certificate dialog both take their facts from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace x509 {

using Bytes = std::vector<uint8_t>;

// An object identifier with OpenSSL's names for it; a name is the dotted OID when unknown.
struct Object
{
    std::string oid;       // "2.5.4.3"
    std::string shortName; // "CN"
    std::string longName;  // "commonName"
};

// Object identifiers the callers look for.
inline constexpr char kCommonName[] = "2.5.4.3";
inline constexpr char kOrganizationName[] = "2.5.4.10";
inline constexpr char kOrganizationalUnitName[] = "2.5.4.11";
inline constexpr char kServerAuth[] = "1.3.6.1.5.5.7.3.1";
inline constexpr char kClientAuth[] = "1.3.6.1.5.5.7.3.2";
inline constexpr char kCodeSigning[] = "1.3.6.1.5.5.7.3.3";
inline constexpr char kEmailProtection[] = "1.3.6.1.5.5.7.3.4";
inline constexpr char kTimeStamping[] = "1.3.6.1.5.5.7.3.8";
inline constexpr char kOcspSigning[] = "1.3.6.1.5.5.7.3.9";
inline constexpr char kSmartCardLogon[] = "1.3.6.1.4.1.311.20.2.2";

// Key usage bits as OpenSSL reports them (first byte of the bit string in the low byte's high
// bits, decipherOnly in bit 15).
enum KeyUsageBit : uint32_t
{
    kDigitalSignature = 0x0080,
    kNonRepudiation = 0x0040,
    kKeyEncipherment = 0x0020,
    kDataEncipherment = 0x0010,
    kKeyAgreement = 0x0008,
    kKeyCertSign = 0x0004,
    kCrlSign = 0x0002,
    kEncipherOnly = 0x0001,
    kDecipherOnly = 0x8000,
};

struct NameEntry
{
    Object type;
    bool decoded = false; // text holds the value as UTF-8; otherwise only raw is known
    std::string text;
    Bytes raw; // the value's content bytes as stored
};

struct Time
{
    bool valid = false;
    int year = 0;  // four digits
    int month = 0; // 1..12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

enum class KeyType
{
    None, // OpenSSL cannot decode the key
    Rsa,
    Ec,
    Sm2,
    Other
};

struct PublicKey
{
    Object algorithm; // from the SubjectPublicKeyInfo; empty when absent
    KeyType type = KeyType::None;
    int bits = 0;
    std::string group; // curve name ("prime256v1", "SM2"), empty for other keys
    // RSA modulus (big-endian, no leading zeros) or EC point as encoded in the certificate.
    // blobOk is false when an RSA key has no readable modulus.
    Bytes blob;
    bool blobOk = false;
    Bytes encoded; // the subjectPublicKey bit string's bytes
};

struct Extension
{
    Object type;
    bool critical = false;
    Bytes value;      // the extnValue octet string's content
    std::string text; // OpenSSL's printed form; empty when it has none
};

enum class Digest
{
    Sha1,
    Sha256
};

// Whether bytes after the certificate are allowed: the token library wants the buffer to be
// exactly one certificate, the dialog shows the certificate at the front of whatever it got.
enum class Trailing
{
    Reject,
    Allow
};

enum class Principal
{
    Subject,
    Issuer
};

class Certificate
{
public:
    // Parses a DER certificate. An invalid result carries OpenSSL's reason when it gave one.
    static Certificate fromDer(const uint8_t *der, size_t length, Trailing trailing = Trailing::Reject);
    static Certificate fromDer(const Bytes &der, Trailing trailing = Trailing::Reject)
    {
        return fromDer(der.data(), der.size(), trailing);
    }

    Certificate();
    ~Certificate();
    Certificate(Certificate &&) noexcept;
    Certificate &operator=(Certificate &&) noexcept;

    bool valid() const { return d != nullptr; }
    const std::string &error() const { return error_; }
    // Number of bytes the certificate takes at the front of the buffer.
    size_t length() const { return length_; }

    // The readers below need a valid certificate.
    int version() const; // 1, 2 or 3
    // Serial number content bytes as stored, and as OpenSSL's upper-case hex ("-" when
    // negative); the hex is empty when OpenSSL cannot convert it.
    Bytes serial() const;
    std::string serialHex() const;
    std::vector<NameEntry> name(Principal which) const;
    // The name on one line with RFC 2253 escaping, non-ASCII characters kept as UTF-8.
    std::string nameRfc2253(Principal which) const;
    Time notBefore() const;
    Time notAfter() const;

    // Key usage bits; empty when the certificate has no key usage extension.
    std::optional<uint32_t> keyUsage() const;
    // Extended key usage purposes in order; empty when absent or undecodable.
    std::vector<Object> extendedKeyUsage() const;
    // A CA by its basic constraints or key usage, including v1 self-signed roots.
    bool isCa() const;
    bool selfSigned() const;

    PublicKey publicKey() const;
    std::vector<Extension> extensions() const;
    Object signatureAlgorithm() const;
    Bytes signature() const;
    // Digest of the certificate's DER; empty on failure.
    Bytes fingerprint(Digest digest) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    std::string error_;
    size_t length_ = 0;
};

// Size in bits of the curve named by DER-encoded EC parameters (an OID); 0 when unknown.
int curveBits(const Bytes &ecParams);
// Content of a buffer that is exactly one DER OCTET STRING; empty when it is not.
std::optional<Bytes> octetStringContent(const Bytes &der);

} // namespace x509
