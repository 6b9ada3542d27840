// Reads an X.509 certificate (DER) into the fields the certificate dialog shows: a summary
// for the General tab and every field, decoded where common, for the Details tab.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace certview {

// One row of the Details tab. key is stable across languages ("version", "serial",
// "signatureAlgorithm", "issuer", "notBefore", "notAfter", "subject", "publicKey",
// "publicKeyParameters", "ext:<oid>", "signature", "sha1", "sha256"; name parts "dn:<short name>").
struct CertField
{
    QString key;
    QString name;   // caption in the Field column
    QString value;  // one-line value in the Value column
    QString detail; // full value shown below the list when the row is selected
    QList<CertField> children;
};

enum class Validity
{
    Valid,
    Expired,
    NotYetValid
};

struct CertificateInfo
{
    bool ok = false;
    QString error; // why the bytes are not a certificate, when ok is false

    QByteArray der; // exactly the certificate's bytes (anything after them is dropped)
    QString issuedTo;
    QString issuedBy;
    QDateTime notBefore;  // UTC
    QDateTime notAfter;   // UTC
    QStringList purposes; // key usage and extended key usage, by name; empty when unrestricted
    bool selfSigned = false;
    bool isCa = false;
    QList<CertField> fields;
};

// Parses DER bytes. Never throws; a failure gives ok == false and an error text.
CertificateInfo parseCertificate(const QByteArray &der);

Validity validityAt(const CertificateInfo &info, const QDateTime &when);

// PEM text of DER certificate bytes ("-----BEGIN CERTIFICATE-----", 64-column base64).
QByteArray toPem(const QByteArray &der);

// Finds a field by key, searching children too; nullptr when absent.
const CertField *findField(const QList<CertField> &fields, const QString &key);

// "AB CD EF ..." in upper case, a line break after every `perLine` bytes (0: one line).
QString hexBytes(const QByteArray &bytes, int perLine = 0);

// Texts of the certificate viewer come from the programs' text catalogue (ProgramTexts.h) and
// follow the program's language, which the program sets at start from the language it loaded.
enum class TextLanguage
{
    English,
    Chinese
};
void setTextLanguage(TextLanguage language);
TextLanguage textLanguage();
// The viewer's language for a language catalogue identifier (a decimal Windows language
// identifier such as "2052"): Chinese for every Chinese identifier, English otherwise.
TextLanguage textLanguageForId(const QString &languageId);
// Sets the viewer's language at a program's start from the identifier of the language file it
// loaded; none loaded means the built-in Chinese texts.
void setTextLanguageForLoaded(const std::optional<QString> &loadedLanguageId);

} // namespace certview
