/*
 * Makes the certificates, and the key pairs behind them, that are put on a key. makeEntry first
 * gets the store's authority from loadOrCreateCa, then either hands out the root certificate or
 * generates a key and has the authority sign a certificate for it. buildCertificate serves both
 * the self-signed root and the issued ones. Results leave as DER bytes, while the OpenSSL objects
 * stay in Ptr and are freed on each return path.
 */
#include "Certificates.h"
#include "store/Der.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace simtoken {
namespace {

// One overload for each OpenSSL type held in Ptr; a further type needs its own line here, or its
// Ptr does not compile.
struct Deleter
{
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(X509_EXTENSION *p) const { X509_EXTENSION_free(p); }
    void operator()(BIGNUM *p) const { BN_free(p); }
    void operator()(PKCS8_PRIV_KEY_INFO *p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
template <typename T> using Ptr = std::unique_ptr<T, Deleter>;

constexpr const char *kCaName = "Simtoken Demo Root CA";

Ptr<EVP_PKEY> generateKey(KeyAlg alg, int rsaBits = 2048, const char *ecCurve = "P-256")
{
    if (alg == KeyAlg::Ec)
        return Ptr<EVP_PKEY>(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", ecCurve));
    return Ptr<EVP_PKEY>(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(rsaBits)));
}

Bytes privateKeyDer(EVP_PKEY *key)
{
    Ptr<PKCS8_PRIV_KEY_INFO> p8(EVP_PKEY2PKCS8(key));
    if (!p8)
        return {};
    return toDer(p8.get(), i2d_PKCS8_PRIV_KEY_INFO);
}

Bytes publicKeyDer(EVP_PKEY *key)
{
    return toDer(key, i2d_PUBKEY);
}

Bytes sha1(const Bytes &data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
    return Bytes(md, md + len);
}

bool readFile(const fs::path &path, Bytes &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    out.assign(s.begin(), s.end());
    // An empty file counts as absent, so loadOrCreateCa treats it like a missing one.
    return !out.empty();
}

bool writePrivateFile(const fs::path &path, const Bytes &data)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A short write counts as failure. close is called in any case, and its result matters because
    // a write error may show up only then.
    bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    return ::close(fd) == 0 && ok;
}

bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    // No configuration database is used, as the values are literal strings. The context still
    // needs both certificates: "hash" is computed from the subject's key and "keyid" is taken from
    // the issuer.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    Ptr<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// Builds and signs a certificate. issuer/issuerKey null: self-signed with `key`.
Ptr<X509> buildCertificate(const std::string &cn, EVP_PKEY *key, X509 *issuer, EVP_PKEY *issuerKey, bool ca,
                           const char *keyUsage, const char *extKeyUsage, std::time_t notBefore,
                           std::time_t notAfter)
{
    Ptr<X509> cert(X509_new());
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    if (!cert || X509_set_version(cert.get(), 2) != 1)
        return nullptr;
    Bytes serial = randomBytes(16);
    // The top bit is the sign in DER: a first byte of 0xF3 becomes 0x73.
    serial[0] &= 0x7F; // positive
    Ptr<BIGNUM> bn(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
    if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())))
        return nullptr;
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>("Simtoken Demo"), -1, -1, 0);
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(cn.c_str()), -1, -1, 0) != 1)
        return nullptr;
    // For a self-signed certificate the signer is the certificate itself, so its subject must be
    // complete before it is copied as the issuer name below.
    X509 *signer = issuer ? issuer : cert.get();
    EVP_PKEY *signerKey = issuer ? issuerKey : key;
    if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1 ||
        !ASN1_TIME_set(X509_getm_notBefore(cert.get()), notBefore) ||
        !ASN1_TIME_set(X509_getm_notAfter(cert.get()), notAfter) || X509_set_pubkey(cert.get(), key) != 1)
        return nullptr;
    // The public key must be set by now, since the subject key identifier is its hash. An issued
    // certificate also names its issuer's identifier, and "keyid:always" makes a missing one an
    // error.
    bool ok = addExtension(cert.get(), signer, NID_basic_constraints,
                           ca ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
              addExtension(cert.get(), signer, NID_key_usage, keyUsage) &&
              addExtension(cert.get(), signer, NID_subject_key_identifier, "hash") &&
              (!extKeyUsage || addExtension(cert.get(), signer, NID_ext_key_usage, extKeyUsage)) &&
              (!issuer || addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always"));
    // Signing comes last because the signature covers all fields set above. X509_sign returns the
    // signature's length, hence the test for <= 0.
    if (!ok || X509_sign(cert.get(), signerKey, EVP_sha256()) <= 0)
        return nullptr;
    return cert;
}

// The store's authority; created on first use under a lock so two commands agree on one.
bool loadOrCreateCa(const fs::path &caDir, Ptr<EVP_PKEY> &key, Ptr<X509> &cert, std::string &error)
{
    std::error_code ec;
    fs::create_directories(caDir, ec);
    ::chmod(caDir.c_str(), 0700);
    int lockFd = ::open((caDir / "ca.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0 || ::flock(lockFd, LOCK_EX) != 0) {
        if (lockFd >= 0)
            ::close(lockFd);
        error = "cannot lock the certificate authority folder " + caDir.string();
        return false;
    }
    // Closing the descriptor releases the flock on each return below, so the lock spans both the
    // look for the files and their creation.
    struct Unlock
    {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lockFd};

    Bytes keyDer, certDer;
    // Both files must be present with content, otherwise a new pair is made. Files that are there
    // but do not decode end in an error and are not replaced.
    if (readFile(caDir / "ca-key.der", keyDer) && readFile(caDir / "ca-cert.der", certDer)) {
        const unsigned char *p = keyDer.data();
        key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(keyDer.size())));
        p = certDer.data();
        cert.reset(d2i_X509(nullptr, &p, static_cast<long>(certDer.size())));
        if (!key || !cert) {
            error = "the certificate authority in " + caDir.string() + " is damaged";
            return false;
        }
        return true;
    }
    key = generateKey(KeyAlg::Rsa);
    std::time_t now = std::time(nullptr);
    // Validity starts a day (86400 s) back, so a machine whose clock is somewhat behind accepts it
    // at once. It ends after 20 times 365 days, a few days short of twenty calendar years.
    if (key)
        cert = buildCertificate(kCaName, key.get(), nullptr, nullptr, true, "critical,keyCertSign,cRLSign",
                                nullptr, now - 86400, now + 20L * 365 * 86400);
    if (!key || !cert) {
        error = "cannot create the certificate authority";
        return false;
    }
    if (!writePrivateFile(caDir / "ca-key.der", privateKeyDer(key.get())) ||
        !writePrivateFile(caDir / "ca-cert.der", toDer(cert.get(), i2d_X509))) {
        error = "cannot write the certificate authority to " + caDir.string();
        return false;
    }
    return true;
}

} // namespace

bool makeEntry(const fs::path &caDir, const CertRequest &request, KeyPair &out, std::string &error)
{
    Ptr<EVP_PKEY> caKey;
    Ptr<X509> caCert;
    if (!loadOrCreateCa(caDir, caKey, caCert, error))
        return false;
    // Starts from an empty entry, so fields not set below stay empty. After a failure it may be
    // partly filled; use it only when the result is true.
    out = KeyPair{};
    out.spec = request.spec;
    // A root entry carries the authority's own certificate: the requested name, algorithm and
    // dates play no part, and both key fields stay empty. Its id comes from the authority's key,
    // so it is the same each time.
    if (request.kind == CertKind::Root) {
        out.alg = EVP_PKEY_get_base_id(caKey.get()) == EVP_PKEY_EC ? KeyAlg::Ec : KeyAlg::Rsa;
        out.certificate = toDer(caCert.get(), i2d_X509);
        out.id = sha1(publicKeyDer(caKey.get()));
        return true;
    }
    Ptr<EVP_PKEY> key = generateKey(request.alg, request.rsaBits, request.ecCurve);
    if (!key) {
        error = "key generation failed";
        return false;
    }
    const bool ec = request.alg == KeyAlg::Ec;
    // The usage bits follow from kind and spec. With spec 1 an RSA pair gets the two encipherment
    // bits and an EC pair keyAgreement; another spec gets nonRepudiation.
    const char *usage;
    const char *extUsage = nullptr;
    if (request.kind == CertKind::Intermediate) {
        usage = "critical,keyCertSign,cRLSign";
    } else if (request.spec == 1) {
        // Exchange: encipherment (or key agreement for EC) marks the pair as spec 1; it may also
        // sign, as TLS client authentication needs.
        usage = ec ? "critical,digitalSignature,keyAgreement"
                   : "critical,digitalSignature,keyEncipherment,dataEncipherment";
        extUsage = "clientAuth,emailProtection";
    } else {
        usage = "critical,digitalSignature,nonRepudiation";
        extUsage = "clientAuth,emailProtection";
    }
    Ptr<X509> cert = buildCertificate(request.commonName, key.get(), caCert.get(), caKey.get(),
                                      request.kind == CertKind::Intermediate, usage, extUsage,
                                      request.notBefore, request.notAfter);
    if (!cert) {
        error = "certificate creation failed";
        return false;
    }
    out.alg = request.alg;
    out.publicKey = publicKeyDer(key.get());
    // Taken before publicKey is cleared for an intermediate, so that entry still has the id of its
    // key.
    out.id = sha1(out.publicKey);
    out.certificate = toDer(cert.get(), i2d_X509);
    // An intermediate's private key is not stored and is freed on return, so it cannot issue
    // certificates later; the end certificates made here are signed by the root.
    if (request.kind == CertKind::End) {
        out.privateKey = privateKeyDer(key.get());
        if (out.privateKey.empty()) {
            error = "cannot encode the private key";
            return false;
        }
    } else {
        out.publicKey.clear(); // a CA certificate is carried without its key
    }
    return true;
}

} // namespace simtoken
