// Certificates for the store tests, made with OpenSSL in the test process: a root, an
// intermediate it signs, and end-entity certificates (RSA or EC) the intermediate signs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testcerts {

using Der = std::vector<uint8_t>;

enum class KeyAlg
{
    Rsa,
    Ec
};
enum class Usage
{
    Exchange,
    Signature
};

class Authority
{
public:
    // A self-signed root when `issuer` is null, otherwise an intermediate signed by it.
    Authority(const std::string &commonName, const Authority *issuer);
    ~Authority();
    Authority(const Authority &) = delete;
    Authority &operator=(const Authority &) = delete;

    const Der &der() const { return der_; }

    // An end-entity certificate issued by this authority. Usage selects the key-usage
    // extension: key encipherment for exchange, digital signature for signature.
    // A nonzero serial is used as given, so that a test can make two certificates with one
    // issuer and serial number.
    Der issue(const std::string &commonName, KeyAlg alg, Usage usage,
              const std::string &organisation = "Test Org", uint64_t serial = 0) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    Der der_;
};

// The tests' shared authorities, made once per process: the root "Test Root CA" and the
// intermediate "Test Issuing CA" it signs.
const Authority &Root();
const Authority &Intermediate();

// Writes bytes to a file; returns false on failure.
bool WriteFile(const std::string &path, const Der &data);

} // namespace testcerts
