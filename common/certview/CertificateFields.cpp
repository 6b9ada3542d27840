#include "CertificateFields.h"
#include "common/texts/ProgramTexts.h"

#include <QLocale>

#include <algorithm>

#include "X509Certificate.h"

namespace certview {

namespace {

QString latin1(const std::string &s)
{
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

QString utf8(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QByteArray byteArray(const x509::Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

struct NameParts
{
    QString line;   // "CN = Alice, O = Example"
    QString lines;  // one "CN = Alice" per line
    QString common; // CN, else O, else OU, else the line
    QList<CertField> children;
};

NameParts readName(const std::vector<x509::NameEntry> &entries)
{
    NameParts parts;
    QString cn, o, ou;
    QStringList items;
    for (const x509::NameEntry &e : entries) {
        const QString sn = latin1(e.type.shortName);
        const QString value = e.decoded ? utf8(e.text) : hexBytes(byteArray(e.raw));
        items << sn + QStringLiteral(" = ") + value;
        parts.children << CertField{QStringLiteral("dn:") + sn, latin1(e.type.longName), value, value, {}};
        if (e.type.oid == x509::kCommonName && cn.isEmpty())
            cn = value;
        else if (e.type.oid == x509::kOrganizationName && o.isEmpty())
            o = value;
        else if (e.type.oid == x509::kOrganizationalUnitName && ou.isEmpty())
            ou = value;
    }
    parts.line = items.join(QStringLiteral(", "));
    parts.lines = items.join(QLatin1Char('\n'));
    parts.common = !cn.isEmpty() ? cn : !o.isEmpty() ? o : !ou.isEmpty() ? ou : parts.line;
    return parts;
}

QDateTime dateTime(const x509::Time &t)
{
    if (!t.valid)
        return {};
    return QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second), Qt::UTC);
}

QString utcText(const QDateTime &t)
{
    return t.isValid() ? t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")) : QString();
}

QString digest(const x509::Certificate &cert, x509::Digest which)
{
    const x509::Bytes bytes = cert.fingerprint(which);
    return bytes.empty() ? QString() : hexBytes(byteArray(bytes));
}

QStringList keyUsageNames(const x509::Certificate &cert)
{
    struct Bit
    {
        uint32_t flag;
        const char *en, *zh;
    };
    static const Bit bits[] = {
        {x509::kDigitalSignature, "Digital Signature", "数字签名"},
        {x509::kNonRepudiation, "Non-Repudiation", "不可否认"},
        {x509::kKeyEncipherment, "Key Encipherment", "密钥加密"},
        {x509::kDataEncipherment, "Data Encipherment", "数据加密"},
        {x509::kKeyAgreement, "Key Agreement", "密钥协商"},
        {x509::kKeyCertSign, "Certificate Signing", "证书签名"},
        {x509::kCrlSign, "CRL Signing", "CRL 签名"},
        {x509::kEncipherOnly, "Encipher Only", "仅加密"},
        {x509::kDecipherOnly, "Decipher Only", "仅解密"},
    };
    QStringList names;
    const std::optional<uint32_t> usage = cert.keyUsage();
    if (!usage)
        return names;
    const uint32_t ku = *usage;
    for (const Bit &b : bits)
        if (ku & b.flag)
            names << text(b.en, b.zh);
    return names;
}

QStringList extendedKeyUsageNames(const x509::Certificate &cert)
{
    struct Known
    {
        const char *oid;
        const char *en, *zh;
    };
    static const Known known[] = {
        {x509::kServerAuth, "Server Authentication", "服务器身份验证"},
        {x509::kClientAuth, "Client Authentication", "客户端身份验证"},
        {x509::kCodeSigning, "Code Signing", "代码签名"},
        {x509::kEmailProtection, "Secure Email", "安全电子邮件"},
        {x509::kTimeStamping, "Time Stamping", "时间戳"},
        {x509::kOcspSigning, "OCSP Signing", "OCSP 签名"},
        {x509::kSmartCardLogon, "Smart Card Logon", "智能卡登录"},
    };
    QStringList names;
    for (const x509::Object &purpose : cert.extendedKeyUsage()) {
        const auto it = std::find_if(std::begin(known), std::end(known),
                                     [&](const Known &k) { return purpose.oid == k.oid; });
        names << (it != std::end(known) ? text(it->en, it->zh) : latin1(purpose.longName));
    }
    return names;
}

CertField publicKeyField(const x509::Certificate &cert, QList<CertField> &extra)
{
    CertField f{QStringLiteral("publicKey"), text("Public key", "公钥"), {}, {}, {}};
    const x509::PublicKey key = cert.publicKey();
    QString algName = key.algorithm.oid.empty() ? QStringLiteral("?") : latin1(key.algorithm.longName);
    const QString curve = latin1(key.group);
    if (key.type == x509::KeyType::Rsa)
        algName = QStringLiteral("RSA");
    else if (key.type == x509::KeyType::Ec)
        algName = QStringLiteral("ECC");
    else if (key.type == x509::KeyType::Sm2)
        algName = QStringLiteral("SM2");
    if (curve == QLatin1String("SM2"))
        algName = QStringLiteral("SM2");
    f.value = key.bits > 0 ? text("%1 (%2 bits)", "%1 (%2 位)").arg(algName).arg(key.bits) : algName;
    f.detail = hexBytes(byteArray(key.encoded), 16);
    if (!curve.isEmpty())
        extra << CertField{QStringLiteral("publicKeyParameters"),
                           text("Public key parameters", "公钥参数"),
                           curve,
                           curve,
                           {}};
    return f;
}

QList<CertField> extensionFields(const x509::Certificate &cert)
{
    QList<CertField> out;
    for (const x509::Extension &ext : cert.extensions()) {
        CertField f;
        f.key = QStringLiteral("ext:") + latin1(ext.type.oid);
        f.name = latin1(ext.type.longName);
        if (ext.critical)
            f.name += text(" (critical)", "（关键）");
        QString decoded = utf8(ext.text).trimmed();
        if (decoded.isEmpty())
            decoded = hexBytes(byteArray(ext.value), 16);
        f.detail = decoded;
        f.value = decoded.simplified();
        if (f.value.size() > 120)
            f.value = f.value.left(117) + QStringLiteral("...");
        out << f;
    }
    return out;
}

} // namespace

// The viewer's language is the program's language (ProgramTexts.h): one switch for every text
// the program owns beyond the interface text table.
void setTextLanguage(TextLanguage language)
{
    SetProgramLanguage(language == TextLanguage::Chinese ? ProgramLanguage::Chinese
                                                         : ProgramLanguage::English);
}

TextLanguage textLanguage()
{
    return CurrentProgramLanguage() == ProgramLanguage::Chinese ? TextLanguage::Chinese
                                                                : TextLanguage::English;
}

TextLanguage textLanguageForId(const QString &languageId)
{
    return ProgramLanguageForId(languageId) == ProgramLanguage::Chinese ? TextLanguage::Chinese
                                                                        : TextLanguage::English;
}

void setTextLanguageForLoaded(const std::optional<QString> &loadedLanguageId)
{
    setTextLanguage(loadedLanguageId ? textLanguageForId(*loadedLanguageId) : TextLanguage::Chinese);
}

QString text(const char *english, const char *chinese)
{
    return QString::fromUtf8(textLanguage() == TextLanguage::Chinese ? chinese : english);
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
    if (der.isEmpty()) {
        info.error = text("The certificate is empty.", "证书为空。");
        return info;
    }
    const x509::Certificate cert = x509::Certificate::fromDer(
        reinterpret_cast<const uint8_t *>(der.constData()), size_t(der.size()), x509::Trailing::Allow);
    if (!cert.valid()) {
        const QString reason = latin1(cert.error());
        info.error = text("The data is not a valid X.509 certificate", "数据不是有效的 X.509 证书") +
                     (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason));
        return info;
    }
    info.der = der.left(qsizetype(cert.length()));

    const NameParts subject = readName(cert.name(x509::Principal::Subject));
    const NameParts issuer = readName(cert.name(x509::Principal::Issuer));
    info.issuedTo = subject.common;
    info.issuedBy = issuer.common;
    info.notBefore = dateTime(cert.notBefore());
    info.notAfter = dateTime(cert.notAfter());
    info.purposes = keyUsageNames(cert) + extendedKeyUsageNames(cert);
    info.isCa = cert.isCa();
    info.selfSigned = cert.selfSigned();

    const QByteArray serialBytes = byteArray(cert.serial());
    const QString sigAlgName = latin1(cert.signatureAlgorithm().longName);

    const QString version = QStringLiteral("V%1").arg(cert.version());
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
    info.fields << publicKeyField(cert, params);
    info.fields << params;
    info.fields << extensionFields(cert);
    const QByteArray sigBytes = byteArray(cert.signature());
    info.fields << CertField{QStringLiteral("signature"),
                             text("Signature value", "签名值"),
                             hexBytes(sigBytes.left(24)) +
                                 (sigBytes.size() > 24 ? QStringLiteral(" ...") : QString()),
                             hexBytes(sigBytes, 16),
                             {}};
    const QString sha1 = digest(cert, x509::Digest::Sha1);
    const QString sha256 = digest(cert, x509::Digest::Sha256);
    info.fields << CertField{QStringLiteral("sha1"), text("SHA-1 fingerprint", "SHA-1 指纹"), sha1, sha1, {}};
    info.fields << CertField{
        QStringLiteral("sha256"), text("SHA-256 fingerprint", "SHA-256 指纹"), sha256, sha256, {}};
    info.ok = true;
    return info;
}

} // namespace certview
