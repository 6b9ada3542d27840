// Key pairs and X.509 certificates for the simulated key, made with OpenSSL: the store's own
// certificate authority (kept in the store's ca/ folder) issues end-entity and intermediate
// certificates; a root is the authority's self-signed certificate.
#pragma once

#include "store/KeyStore.h"

#include <ctime>
#include <filesystem>
#include <string>

namespace simtoken {

enum class CertKind
{
    End = 0,
    Root = 1,
    Intermediate = 2
};

struct CertRequest
{
    std::string commonName;
    KeyAlg alg = KeyAlg::Rsa;
    int spec = 2;
    CertKind kind = CertKind::End;
    std::time_t notBefore = 0;
    std::time_t notAfter = 0;
    int rsaBits = 2048;            // modulus size of an RSA pair
    const char *ecCurve = "P-256"; // curve of an EC pair: "P-256" or "P-384"
};

// Makes the key pair and certificate for one container entry. Root and intermediate certificates
// are kept without their private key (a CA certificate carried on the key). Creates the store's
// authority on first use. Returns false with a one-line reason in `error`.
bool makeEntry(const std::filesystem::path &caDir, const CertRequest &request, KeyPair &out,
               std::string &error);

} // namespace simtoken
