#include "common/certconsent/RootConsent.h"

#include "common/certreg/CertRegistration.h"
#include "common/ui/MessageBoxes.h"

#include "CertificateFields.h"

#include <QMessageBox>

namespace {

bool g_asking = false;

// "AB:CD:..." of the hexadecimal fingerprint.
QString grouped(const QString &hex)
{
    QString out;
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        if (!out.isEmpty())
            out += QLatin1Char(':');
        out += hex.mid(i, 2);
    }
    return out;
}

} // namespace

QString RootConsentQuestion(const QByteArray &der, const QString &fingerprint)
{
    const certview::CertificateInfo info = certview::parseCertificate(der);
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'");
    return certview::text("A USB key brings this root certificate. Once trusted, every website and program "
                          "with a certificate it issued is trusted.",
                          "USB Key 带有以下根证书。信任它之后，凡由它签发证书的网站和程序都将被信任。") +
           QStringLiteral("\n\n") + certview::text("Subject: ", "使用者: ") + info.issuedTo +
           QLatin1Char('\n') + certview::text("Issuer: ", "颁发者: ") + info.issuedBy + QLatin1Char('\n') +
           certview::text("Valid from ", "有效期从 ") + info.notBefore.toString(format) +
           certview::text(" to ", " 到 ") + info.notAfter.toString(format) + QLatin1Char('\n') +
           certview::text("SHA-256 fingerprint: ", "SHA-256 指纹: ") + grouped(fingerprint) +
           QStringLiteral("\n\n") +
           certview::text("Do you want to trust this root certificate?", "是否信任此根证书？");
}

int AskRootConsent(QWidget *owner)
{
    if (g_asking)
        return 0;
    g_asking = true;
    int shown = 0;
    for (QList<PendingRoot> pending = TakePendingRoots(); !pending.isEmpty(); pending = TakePendingRoots()) {
        for (const PendingRoot &root : pending) {
            const int remembered = RememberedRootConsent(root.options.userFolder, root.fingerprint);
            if (remembered >= 0) {
                AnswerRootConsent(root, remembered == 1);
                continue;
            }
            ++shown;
            const bool trusted =
                ShowMessage(owner, QMessageBox::Question, RootConsentQuestion(root.der, root.fingerprint),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
            AnswerRootConsent(root, trusted);
        }
    }
    g_asking = false;
    return shown;
}
