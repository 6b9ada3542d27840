/*
 * Turns the DER bytes of one certificate into strings that are ready to display. parseCertificate
 * drives the work: it has the x509 library decode the bytes, then passes the result through the
 * helpers in the unnamed namespace, which convert names, times, usages, the key and the extensions
 * into text and CertField rows. Captions are looked up through Pt during parsing and stored as
 * strings, so the language has to be set before parseCertificate runs; a later switch leaves an
 * existing CertificateInfo in the old language. The remaining functions work on the finished rows,
 * dates or bytes without going back to the library.
 */
#include "CertificateFields.h"
#include "common/texts/ProgramTexts.h"

#include <QLocale>

#include <algorithm>

#include "X509Certificate.h"

namespace certview {

namespace {

// Maps each byte to one character, which suits the OIDs and algorithm names passed here; text
// taken from certificate fields goes through utf8 instead.
QString latin1(const std::string &s)
{
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

// Sequences that are not valid UTF-8 become replacement characters rather than making the
// conversion fail.
QString utf8(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The QByteArray constructor copies the data, so the result may outlive the vector it came from.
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

// Keeps the entries in certificate order and lists repeated attributes each time they occur. For
// the short name the first non-empty value of a kind wins: CN = Alice, O = Example, CN = Bob gives
// "Alice".
NameParts readName(const std::vector<x509::NameEntry> &entries)
{
    NameParts parts;
    QString cn, o, ou;
    QStringList items;
    for (const x509::NameEntry &e : entries) {
        const QString sn = latin1(e.type.shortName);
        // A value the library could not decode is shown as hex, so the entry still appears in the
        // name.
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
    // Certificates without a CN still need a readable name in the summary, so the organization,
    // then the unit, then the whole line stands in for it.
    parts.common = !cn.isEmpty() ? cn : !o.isEmpty() ? o : !ou.isEmpty() ? ou : parts.line;
    return parts;
}

// An invalid time becomes a null QDateTime, which utcText renders as empty text and validityAt
// treats as no limit.
QDateTime dateTime(const x509::Time &t)
{
    if (!t.valid)
        return {};
    // Without Qt::UTC the numbers would be taken as local time and the validity limits would shift
    // by the machine's offset.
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

// Names come out in table order. An absent extension and one with no known bit set both give an
// empty list.
QStringList keyUsageNames(const x509::Certificate &cert)
{
    struct Bit
    {
        uint32_t flag;
        ProgramText name;
    };
    static const Bit bits[] = {
        {x509::kDigitalSignature, ProgramText::UsageDigitalSignature},
        {x509::kNonRepudiation, ProgramText::UsageNonRepudiation},
        {x509::kKeyEncipherment, ProgramText::UsageKeyEncipherment},
        {x509::kDataEncipherment, ProgramText::UsageDataEncipherment},
        {x509::kKeyAgreement, ProgramText::UsageKeyAgreement},
        {x509::kKeyCertSign, ProgramText::UsageCertificateSigning},
        {x509::kCrlSign, ProgramText::UsageCrlSigning},
        {x509::kEncipherOnly, ProgramText::UsageEncipherOnly},
        {x509::kDecipherOnly, ProgramText::UsageDecipherOnly},
    };
    QStringList names;
    const std::optional<uint32_t> usage = cert.keyUsage();
    if (!usage)
        return names;
    const uint32_t ku = *usage;
    for (const Bit &b : bits)
        if (ku & b.flag)
            names << Pt(b.name);
    return names;
}

// Unlike keyUsageNames, this follows the certificate's own order, and a purpose missing from the
// table is shown under the library's long name instead of being dropped.
QStringList extendedKeyUsageNames(const x509::Certificate &cert)
{
    struct Known
    {
        const char *oid;
        ProgramText name;
    };
    static const Known known[] = {
        {x509::kServerAuth, ProgramText::PurposeServerAuthentication},
        {x509::kClientAuth, ProgramText::PurposeClientAuthentication},
        {x509::kCodeSigning, ProgramText::PurposeCodeSigning},
        {x509::kEmailProtection, ProgramText::PurposeSecureEmail},
        {x509::kTimeStamping, ProgramText::PurposeTimeStamping},
        {x509::kOcspSigning, ProgramText::PurposeOcspSigning},
        {x509::kSmartCardLogon, ProgramText::PurposeSmartCardLogon},
    };
    QStringList names;
    for (const x509::Object &purpose : cert.extendedKeyUsage()) {
        const auto it = std::find_if(std::begin(known), std::end(known),
                                     [&](const Known &k) { return purpose.oid == k.oid; });
        names << (it != std::end(known) ? Pt(it->name) : latin1(purpose.longName));
    }
    return names;
}

// Returns the key row and appends a second row to extra only when the key names a group, so the
// caller decides where that row goes.
CertField publicKeyField(const x509::Certificate &cert, QList<CertField> &extra)
{
    CertField f{QStringLiteral("publicKey"), Pt(ProgramText::CertPublicKey), {}, {}, {}};
    const x509::PublicKey key = cert.publicKey();
    QString algName = key.algorithm.oid.empty() ? QStringLiteral("?") : latin1(key.algorithm.longName);
    const QString curve = latin1(key.group);
    if (key.type == x509::KeyType::Rsa)
        algName = QStringLiteral("RSA");
    else if (key.type == x509::KeyType::Ec)
        algName = QStringLiteral("ECC");
    else if (key.type == x509::KeyType::Sm2)
        algName = QStringLiteral("SM2");
    // Checked after the key type because the curve has the last word: a key reported as Ec on the
    // curve "SM2" is shown as SM2, not ECC.
    if (curve == QLatin1String("SM2"))
        algName = QStringLiteral("SM2");
    // A size of zero means the length is not known, and then the algorithm name stands alone.
    f.value = key.bits > 0 ? Pt(ProgramText::CertKeyBits).arg(algName).arg(key.bits) : algName;
    f.detail = hexBytes(byteArray(key.encoded), 16);
    if (!curve.isEmpty())
        extra << CertField{QStringLiteral("publicKeyParameters"),
                           Pt(ProgramText::CertPublicKeyParameters),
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
        // The key is built from the OID alone, so the critical marker added to the caption below
        // does not affect lookups by findField.
        f.key = QStringLiteral("ext:") + latin1(ext.type.oid);
        f.name = latin1(ext.type.longName);
        if (ext.critical)
            f.name += Pt(ProgramText::CertCritical);
        QString decoded = utf8(ext.text).trimmed();
        // Extensions with no decoded text, or only white space, fall back to the raw value in hex,
        // 16 bytes per line.
        if (decoded.isEmpty())
            decoded = hexBytes(byteArray(ext.value), 16);
        f.detail = decoded;
        // The list column holds one line, so line breaks and runs of spaces collapse to single
        // spaces; detail keeps the original layout.
        f.value = decoded.simplified();
        // The limit includes the dots: 120 characters stay as they are, while 121 are cut to 117
        // plus "...", again 120.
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

QString hexBytes(const QByteArray &bytes, int perLine)
{
    QString out;
    out.reserve(bytes.size() * 3);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // The separator goes before every byte except the first, so the text never ends in a space
        // or line break. With perLine 16, the byte at index 16 starts the second line.
        if (i > 0)
            out += (perLine > 0 && i % perLine == 0) ? QLatin1Char('\n') : QLatin1Char(' ');
        // The uchar cast keeps a byte such as 0xAB at 171; where char is signed it would otherwise
        // be passed on as -85.
        out += QStringLiteral("%1").arg(uchar(bytes[i]), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

// 100 bytes become 136 base64 characters, written as lines of 64, 64 and 8. Empty input yields
// just the two marker lines.
QByteArray toPem(const QByteArray &der)
{
    QByteArray pem("-----BEGIN CERTIFICATE-----\n");
    const QByteArray b64 = der.toBase64();
    for (qsizetype i = 0; i < b64.size(); i += 64)
        pem += b64.mid(i, 64) + '\n';
    pem += "-----END CERTIFICATE-----\n";
    return pem;
}

// Searches depth first and returns the first match, so "dn:CN" over all the fields finds the
// issuer's CN before the subject's; search the subject row's children for the other. The pointer
// refers into the given list and dangles once that list is changed or destroyed.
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

// Both limits are inclusive: a time equal to notAfter is still Valid. A date that could not be
// read sets no limit on its side.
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
        info.error = Pt(ProgramText::CertEmpty);
        return info;
    }
    // Trailing::Allow accepts input with extra bytes behind the certificate. The cut to
    // cert.length() below removes them: 1024 bytes holding a 1000-byte certificate leave 1000 in
    // info.der.
    const x509::Certificate cert = x509::Certificate::fromDer(
        reinterpret_cast<const uint8_t *>(der.constData()), size_t(der.size()), x509::Trailing::Allow);
    if (!cert.valid()) {
        const QString reason = latin1(cert.error());
        info.error = Pt(ProgramText::CertNotX509) +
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
    // Rows are shown and searched in the order they are appended from here on.
    info.fields << CertField{QStringLiteral("version"), Pt(ProgramText::CertVersion), version, version, {}};
    info.fields << CertField{QStringLiteral("serial"),
                             Pt(ProgramText::CertSerialNumber),
                             hexBytes(serialBytes),
                             hexBytes(serialBytes, 16),
                             {}};
    info.fields << CertField{QStringLiteral("signatureAlgorithm"),
                             Pt(ProgramText::CertSignatureAlgorithm),
                             sigAlgName,
                             sigAlgName,
                             {}};
    info.fields << CertField{QStringLiteral("issuer"), Pt(ProgramText::CertIssuer), issuer.line, issuer.lines,
                             issuer.children};
    info.fields << CertField{QStringLiteral("notBefore"),
                             Pt(ProgramText::CertValidFrom),
                             utcText(info.notBefore),
                             utcText(info.notBefore),
                             {}};
    info.fields << CertField{QStringLiteral("notAfter"),
                             Pt(ProgramText::CertValidTo),
                             utcText(info.notAfter),
                             utcText(info.notAfter),
                             {}};
    info.fields << CertField{QStringLiteral("subject"), Pt(ProgramText::CertSubject), subject.line,
                             subject.lines, subject.children};
    QList<CertField> params;
    // Has to run before params is appended, since this call fills it; for a key without a group
    // the list stays empty and adds no row.
    info.fields << publicKeyField(cert, params);
    info.fields << params;
    info.fields << extensionFields(cert);
    const QByteArray sigBytes = byteArray(cert.signature());
    info.fields << CertField{QStringLiteral("signature"),
                             Pt(ProgramText::CertSignatureValue),
                             hexBytes(sigBytes.left(24)) +
                                 (sigBytes.size() > 24 ? QStringLiteral(" ...") : QString()),
                             hexBytes(sigBytes, 16),
                             {}};
    const QString sha1 = digest(cert, x509::Digest::Sha1);
    const QString sha256 = digest(cert, x509::Digest::Sha256);
    info.fields << CertField{QStringLiteral("sha1"), Pt(ProgramText::CertSha1Fingerprint), sha1, sha1, {}};
    info.fields << CertField{
        QStringLiteral("sha256"), Pt(ProgramText::CertSha256Fingerprint), sha256, sha256, {}};
    // Set last, so both early returns above leave ok false with an error text and no fields.
    info.ok = true;
    return info;
}

} // namespace certview
