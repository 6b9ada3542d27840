#include "NssUserDb.h"

#include "RegularFile.h"

#include <cert.h>
#include <nss.h>
#include <pk11pub.h>
#include <sys/stat.h>

// cert.h declares CERT_DecodeDERCertificate, but libnss3 exports it under this name only.
extern "C" CERTCertificate *__CERT_DecodeDERCertificate(SECItem *derSignedCert, PRBool copyDER,
                                                        char *nickname);

namespace certstore {
namespace {

// The token name NSS gives the opened database; it prefixes certificate nicknames in the slot.
constexpr const char *kTokenName = "TokenDesk user store";

// Length of the DER element at the start of `der`, or 0 when it is not a well-formed SEQUENCE.
std::size_t derSequenceLength(const uint8_t *der, std::size_t length)
{
    if (length < 2 || der[0] != 0x30)
        return 0;
    std::size_t header = 2;
    std::size_t body = der[1];
    if (der[1] & 0x80) {
        const std::size_t octets = der[1] & 0x7f;
        if (octets == 0 || octets > 4 || length < 2 + octets)
            return 0;
        body = 0;
        for (std::size_t i = 0; i < octets; ++i)
            body = (body << 8) | der[2 + i];
        header += octets;
    }
    return header + body;
}

} // namespace

NssContext::NssContext()
{
    ctx_ = NSS_InitContext("", "", "", "", nullptr,
                           NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB | NSS_INIT_NOROOTINIT | NSS_INIT_FORCEOPEN |
                               NSS_INIT_OPTIMIZESPACE);
}

NssContext::~NssContext()
{
    if (ctx_)
        NSS_ShutdownContext(ctx_);
}

NssCert::~NssCert()
{
    if (cert_)
        CERT_DestroyCertificate(cert_);
}

NssCert &NssCert::operator=(NssCert &&other) noexcept
{
    if (this != &other) {
        if (cert_)
            CERT_DestroyCertificate(cert_);
        cert_ = other.cert_;
        other.cert_ = nullptr;
    }
    return *this;
}

NssCert ParseCertificate(const uint8_t *der, std::size_t length)
{
    // Trailing bytes after the certificate are refused: the caller's length must be exact.
    if (!der || length == 0 || derSequenceLength(der, length) != length)
        return NssCert();
    // Decoded only, not entered into NSS's certificate cache: a temporary certificate that
    // clashes with a stored one (same issuer and serial) keeps references that stop NSS from
    // shutting the context down.
    SECItem item{siDERCertBuffer, const_cast<unsigned char *>(der), static_cast<unsigned int>(length)};
    return NssCert(__CERT_DecodeDERCertificate(&item, PR_TRUE, nullptr));
}

NssUserDb::~NssUserDb()
{
    if (slot_) {
        SECMOD_CloseUserDB(slot_);
        PK11_FreeSlot(slot_);
    }
}

bool NssUserDb::Exists(const std::string &dir)
{
    struct stat st;
    return ::stat((dir + "/cert9.db").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool NssUserDb::FilesAreRegular(const std::string &dir)
{
    for (const char *name : {"cert9.db", "key4.db", "pkcs11.txt", "cert9.db-journal", "key4.db-journal",
                             "cert9.db-wal", "key4.db-wal"}) {
        if (!files::IsRegularOrMissing(dir + "/" + name))
            return false;
    }
    return true;
}

bool NssUserDb::Complete(const std::string &dir)
{
    for (const char *name : {"cert9.db", "key4.db", "pkcs11.txt"}) {
        struct stat st;
        if (::stat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
    }
    return true;
}

int32_t NssUserDb::open(const std::string &dir)
{
    if (!FilesAreRegular(dir))
        return StoreOpenFailed;
    // The folder was checked for quotes and backslashes, so it cannot break out of the quotes.
    const std::string spec = "configdir='sql:" + dir + "' tokenDescription='" + kTokenName + "'";
    slot_ = SECMOD_OpenUserDB(spec.c_str());
    if (!slot_)
        return StoreOpenFailed;
    // A corrupt or unreadable database gives a slot without a usable token.
    if (!PK11_IsPresent(slot_))
        return StoreOpenFailed;
    if (PK11_IsReadOnly(slot_))
        return StoreReadOnly;
    if (PK11_NeedUserInit(slot_) && PK11_InitPin(slot_, nullptr, "") != SECSuccess)
        return StoreWriteFailed;
    return StoreOk;
}

std::string NssUserDb::nicknamePrefix() const
{
    const char *name = slot_ ? PK11_GetTokenName(slot_) : nullptr;
    return name ? std::string(name) + ":" : std::string();
}

} // namespace certstore
