#include "CertificateFields.h"

#include <QLocale>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace certview {

namespace {

template <typename T, void (*Free)(T *)> struct Deleter
{
    void operator()(T *p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

QString opensslError()
{
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0)
        return {};
    const char *reason = ERR_reason_error_string(e);
    return reason ? QString::fromLatin1(reason) : QStringLiteral("error %1").arg(e, 0, 16);
}

QString bioText(BIO *bio)
{
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? QString::fromUtf8(data, n) : QString();
}

QString objectName(const ASN1_OBJECT *obj)
{
    const int nid = OBJ_obj2nid(obj);
    if (nid != NID_undef)
        return QString::fromLatin1(OBJ_nid2ln(nid));
    char buf[128];
    OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return QString::fromLatin1(buf);
}

QString objectShortName(const ASN1_OBJECT *obj)
{
    const int nid = OBJ_obj2nid(obj);
    if (nid != NID_undef)
        return QString::fromLatin1(OBJ_nid2sn(nid));
    char buf[128];
    OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return QString::fromLatin1(buf);
}

QString oidText(const ASN1_OBJECT *obj)
{
    char buf[128];
    OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return QString::fromLatin1(buf);
}

QString asn1Utf8(const ASN1_STRING *s)
{
    unsigned char *out = nullptr;
    const int n = ASN1_STRING_to_UTF8(&out, s);
    if (n < 0)
        return hexBytes(
            QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s)));
    QString v = QString::fromUtf8(reinterpret_cast<const char *>(out), n);
    OPENSSL_free(out);
    return v;
}

struct NameParts
{
    QString line;   // "CN = Alice, O = Example"
    QString lines;  // one "CN = Alice" per line
    QString common; // CN, else O, else OU, else the line
    QList<CertField> children;
};

NameParts readName(const X509_NAME *name)
{
    NameParts parts;
    QString cn, o, ou;
    QStringList items;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY *e = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT *obj = X509_NAME_ENTRY_get_object(e);
        const QString sn = objectShortName(obj);
        const QString value = asn1Utf8(X509_NAME_ENTRY_get_data(e));
        items << sn + QStringLiteral(" = ") + value;
        parts.children << CertField{QStringLiteral("dn:") + sn, objectName(obj), value, value, {}};
        const int nid = OBJ_obj2nid(obj);
        if (nid == NID_commonName && cn.isEmpty())
            cn = value;
        else if (nid == NID_organizationName && o.isEmpty())
            o = value;
        else if (nid == NID_organizationalUnitName && ou.isEmpty())
            ou = value;
    }
    parts.line = items.join(QStringLiteral(", "));
    parts.lines = items.join(QLatin1Char('\n'));
    parts.common = !cn.isEmpty() ? cn : !o.isEmpty() ? o : !ou.isEmpty() ? ou : parts.line;
    return parts;
}

QDateTime asn1Time(const ASN1_TIME *t)
{
    struct tm tm = {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return {};
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                     QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
}

QString utcText(const QDateTime &t)
{
    return t.isValid() ? t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")) : QString();
}

QString digest(const X509 *cert, const EVP_MD *md)
{
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(cert, md, buf, &n) != 1)
        return {};
    return hexBytes(QByteArray(reinterpret_cast<const char *>(buf), int(n)));
}

QStringList keyUsageNames(X509 *cert)
{
    struct Bit
    {
        uint32_t flag;
        const char *en, *zh;
    };
    static const Bit bits[] = {
        {KU_DIGITAL_SIGNATURE, "Digital Signature", "数字签名"},
        {KU_NON_REPUDIATION, "Non-Repudiation", "不可否认"},
        {KU_KEY_ENCIPHERMENT, "Key Encipherment", "密钥加密"},
        {KU_DATA_ENCIPHERMENT, "Data Encipherment", "数据加密"},
        {KU_KEY_AGREEMENT, "Key Agreement", "密钥协商"},
        {KU_KEY_CERT_SIGN, "Certificate Signing", "证书签名"},
        {KU_CRL_SIGN, "CRL Signing", "CRL 签名"},
        {KU_ENCIPHER_ONLY, "Encipher Only", "仅加密"},
        {KU_DECIPHER_ONLY, "Decipher Only", "仅解密"},
    };
    QStringList names;
    const uint32_t ku = X509_get_key_usage(cert);
    if (ku == UINT32_MAX)
        return names;
    for (const Bit &b : bits)
        if (ku & b.flag)
            names << text(b.en, b.zh);
    return names;
}

QStringList extendedKeyUsageNames(X509 *cert)
{
    QStringList names;
    auto *eku =
        static_cast<EXTENDED_KEY_USAGE *>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr));
    if (!eku)
        return names;
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
        const ASN1_OBJECT *obj = sk_ASN1_OBJECT_value(eku, i);
        switch (OBJ_obj2nid(obj)) {
        case NID_server_auth:
            names << text("Server Authentication", "服务器身份验证");
            break;
        case NID_client_auth:
            names << text("Client Authentication", "客户端身份验证");
            break;
        case NID_code_sign:
            names << text("Code Signing", "代码签名");
            break;
        case NID_email_protect:
            names << text("Secure Email", "安全电子邮件");
            break;
        case NID_time_stamp:
            names << text("Time Stamping", "时间戳");
            break;
        case NID_OCSP_sign:
            names << text("OCSP Signing", "OCSP 签名");
            break;
        case NID_ms_smartcard_login:
            names << text("Smart Card Logon", "智能卡登录");
            break;
        default:
            names << objectName(obj);
        }
    }
    sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
    return names;
}

CertField publicKeyField(X509 *cert, QList<CertField> &extra)
{
    CertField f{QStringLiteral("publicKey"), text("Public key", "公钥"), {}, {}, {}};
    const ASN1_BIT_STRING *bits = X509_get0_pubkey_bitstr(cert);
    const QByteArray keyBytes = bits ? QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(bits)),
                                                  ASN1_STRING_length(bits))
                                     : QByteArray();
    X509_PUBKEY *pub = X509_get_X509_PUBKEY(cert);
    ASN1_OBJECT *alg = nullptr;
    X509_PUBKEY_get0_param(&alg, nullptr, nullptr, nullptr, pub);
    QString algName = alg ? objectName(alg) : QStringLiteral("?");
    int bitsCount = 0;
    QString curve;
    if (EVP_PKEY *key = X509_get0_pubkey(cert)) {
        bitsCount = EVP_PKEY_get_bits(key);
        const int id = EVP_PKEY_get_base_id(key);
        if (id == EVP_PKEY_RSA)
            algName = QStringLiteral("RSA");
        else if (id == EVP_PKEY_EC || id == EVP_PKEY_SM2)
            algName = id == EVP_PKEY_SM2 ? QStringLiteral("SM2") : QStringLiteral("ECC");
        char group[80] = {};
        size_t len = 0;
        if (EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &len) == 1)
            curve = QString::fromLatin1(group, int(len));
        if (curve == QLatin1String("SM2"))
            algName = QStringLiteral("SM2");
    }
    ERR_clear_error();
    f.value = bitsCount > 0 ? text("%1 (%2 bits)", "%1 (%2 位)").arg(algName).arg(bitsCount) : algName;
    f.detail = hexBytes(keyBytes, 16);
    if (!curve.isEmpty())
        extra << CertField{QStringLiteral("publicKeyParameters"),
                           text("Public key parameters", "公钥参数"),
                           curve,
                           curve,
                           {}};
    return f;
}

QList<CertField> extensionFields(X509 *cert)
{
    QList<CertField> out;
    for (int i = 0; i < X509_get_ext_count(cert); ++i) {
        X509_EXTENSION *ext = X509_get_ext(cert, i);
        const ASN1_OBJECT *obj = X509_EXTENSION_get_object(ext);
        CertField f;
        f.key = QStringLiteral("ext:") + oidText(obj);
        f.name = objectName(obj);
        if (X509_EXTENSION_get_critical(ext))
            f.name += text(" (critical)", "（关键）");
        BioPtr bio(BIO_new(BIO_s_mem()));
        QString decoded;
        if (bio && X509V3_EXT_print(bio.get(), ext, 0, 0) == 1)
            decoded = bioText(bio.get()).trimmed();
        ERR_clear_error();
        if (decoded.isEmpty()) {
            const ASN1_OCTET_STRING *data = X509_EXTENSION_get_data(ext);
            decoded = hexBytes(QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(data)),
                                          ASN1_STRING_length(data)),
                               16);
        }
        f.detail = decoded;
        f.value = decoded.simplified();
        if (f.value.size() > 120)
            f.value = f.value.left(117) + QStringLiteral("...");
        out << f;
    }
    return out;
}

} // namespace

namespace {
TextLanguage g_language = TextLanguage::English;
}

void setTextLanguage(TextLanguage language)
{
    g_language = language;
}

TextLanguage textLanguage()
{
    return g_language;
}

TextLanguage textLanguageForId(const QString &languageId)
{
    bool ok = false;
    const uint id = languageId.trimmed().toUInt(&ok, 10);
    // The low ten bits are the primary language; 0x04 is Chinese (2052, 1028, 3076, ...).
    return ok && (id & 0x3FF) == 0x04 ? TextLanguage::Chinese : TextLanguage::English;
}

QString text(const char *english, const char *chinese)
{
    return QString::fromUtf8(g_language == TextLanguage::Chinese ? chinese : english);
}

QString hexBytes(const QByteArray &bytes, int perLine)
{
    QString out;
    out.reserve(bytes.size() * 3);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out += (perLine > 0 && i % perLine == 0) ? QLatin1Char('\n') : QLatin1Char(' ');
        out += QStringLiteral("%1").arg(uchar(bytes[i]), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

QByteArray toPem(const QByteArray &der)
{
    QByteArray pem("-----BEGIN CERTIFICATE-----\n");
    const QByteArray b64 = der.toBase64();
    for (qsizetype i = 0; i < b64.size(); i += 64)
        pem += b64.mid(i, 64) + '\n';
    pem += "-----END CERTIFICATE-----\n";
    return pem;
}

const CertField *findField(const QList<CertField> &fields, const QString &key)
{
    for (const CertField &f : fields) {
        if (f.key == key)
            return &f;
        if (const CertField *c = findField(f.children, key))
            return c;
    }
    return nullptr;
}

Validity validityAt(const CertificateInfo &info, const QDateTime &when)
{
    if (info.notBefore.isValid() && when < info.notBefore)
        return Validity::NotYetValid;
    if (info.notAfter.isValid() && when > info.notAfter)
        return Validity::Expired;
    return Validity::Valid;
}

CertificateInfo parseCertificate(const QByteArray &der)
{
    CertificateInfo info;
    ERR_clear_error();
    if (der.isEmpty()) {
        info.error = text("The certificate is empty.", "证书为空。");
        return info;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(der.constData());
    const auto *start = p;
    X509Ptr cert(d2i_X509(nullptr, &p, long(der.size())));
    if (!cert) {
        const QString reason = opensslError();
        info.error = text("The data is not a valid X.509 certificate", "数据不是有效的 X.509 证书") +
                     (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason));
        return info;
    }
    info.der = der.left(p - start);
    X509 *c = cert.get();

    const NameParts subject = readName(X509_get_subject_name(c));
    const NameParts issuer = readName(X509_get_issuer_name(c));
    info.issuedTo = subject.common;
    info.issuedBy = issuer.common;
    info.notBefore = asn1Time(X509_get0_notBefore(c));
    info.notAfter = asn1Time(X509_get0_notAfter(c));
    info.purposes = keyUsageNames(c) + extendedKeyUsageNames(c);
    info.isCa = X509_check_ca(c) > 0;
    info.selfSigned = (X509_get_extension_flags(c) & EXFLAG_SS) != 0;

    const ASN1_INTEGER *serial = X509_get0_serialNumber(c);
    const QByteArray serialBytes(reinterpret_cast<const char *>(ASN1_STRING_get0_data(serial)),
                                 ASN1_STRING_length(serial));
    const int sigNid = X509_get_signature_nid(c);
    const X509_ALGOR *sigAlg = nullptr;
    const ASN1_BIT_STRING *sig = nullptr;
    X509_get0_signature(&sig, &sigAlg, c);
    QString sigAlgName;
    if (sigNid != NID_undef) {
        sigAlgName = QString::fromLatin1(OBJ_nid2ln(sigNid));
    } else if (sigAlg) {
        const ASN1_OBJECT *obj = nullptr;
        X509_ALGOR_get0(&obj, nullptr, nullptr, sigAlg);
        sigAlgName = obj ? objectName(obj) : QString();
    }

    const QString version = QStringLiteral("V%1").arg(X509_get_version(c) + 1);
    info.fields << CertField{QStringLiteral("version"), text("Version", "版本"), version, version, {}};
    info.fields << CertField{QStringLiteral("serial"),
                             text("Serial number", "序列号"),
                             hexBytes(serialBytes),
                             hexBytes(serialBytes, 16),
                             {}};
    info.fields << CertField{QStringLiteral("signatureAlgorithm"),
                             text("Signature algorithm", "签名算法"),
                             sigAlgName,
                             sigAlgName,
                             {}};
    info.fields << CertField{QStringLiteral("issuer"), text("Issuer", "颁发者"), issuer.line, issuer.lines,
                             issuer.children};
    info.fields << CertField{QStringLiteral("notBefore"),
                             text("Valid from", "有效期从"),
                             utcText(info.notBefore),
                             utcText(info.notBefore),
                             {}};
    info.fields << CertField{QStringLiteral("notAfter"),
                             text("Valid to", "有效期至"),
                             utcText(info.notAfter),
                             utcText(info.notAfter),
                             {}};
    info.fields << CertField{QStringLiteral("subject"), text("Subject", "使用者"), subject.line,
                             subject.lines, subject.children};
    QList<CertField> params;
    info.fields << publicKeyField(c, params);
    info.fields << params;
    info.fields << extensionFields(c);
    const QByteArray sigBytes =
        sig ? QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(sig)), ASN1_STRING_length(sig))
            : QByteArray();
    info.fields << CertField{QStringLiteral("signature"),
                             text("Signature value", "签名值"),
                             hexBytes(sigBytes.left(24)) +
                                 (sigBytes.size() > 24 ? QStringLiteral(" ...") : QString()),
                             hexBytes(sigBytes, 16),
                             {}};
    const QString sha1 = digest(c, EVP_sha1());
    const QString sha256 = digest(c, EVP_sha256());
    info.fields << CertField{QStringLiteral("sha1"), text("SHA-1 fingerprint", "SHA-1 指纹"), sha1, sha1, {}};
    info.fields << CertField{
        QStringLiteral("sha256"), text("SHA-256 fingerprint", "SHA-256 指纹"), sha256, sha256, {}};
    ERR_clear_error();
    info.ok = true;
    return info;
}

} // namespace certview
