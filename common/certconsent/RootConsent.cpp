#include "common/certconsent/RootConsent.h"

#include "common/certconsent/ConsentRecord.h"
#include "common/certreg/KeyRegistration.h"
#include "common/texts/ProgramTexts.h"
#include "common/ui/MessageBoxes.h"

#include "CertificateFields.h"

#include <QMessageBox>
#include <QPointer>

#include <memory>
#include <optional>

namespace {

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
    return Pt(ProgramText::ConsentIntro) + QStringLiteral("\n\n") + Pt(ProgramText::ConsentSubject) +
           info.issuedTo + QLatin1Char('\n') + Pt(ProgramText::ConsentIssuer) + info.issuedBy +
           QLatin1Char('\n') + Pt(ProgramText::ConsentValidFrom) + info.notBefore.toString(format) +
           Pt(ProgramText::ConsentValidTo) + info.notAfter.toString(format) + QLatin1Char('\n') +
           Pt(ProgramText::ConsentFingerprint) + grouped(fingerprint) + QStringLiteral("\n\n") +
           Pt(ProgramText::ConsentQuestion);
}

QString RootConsentTitle()
{
    return Pt(ProgramText::ConsentCaption);
}

RootConsentStep::RootConsentStep(KeyRegistration &registration, QObject *parent)
    : QObject(parent), registration_(registration)
{}

int RootConsentStep::ask(QWidget *owner)
{
    // While a box of this step is open, its answer goes on with the rest of the queue.
    if (asking_)
        return 0;
    asking_ = true;
    int shown = 0;
    const QPointer<QWidget> guardedOwner(owner);
    const QPointer<RootConsentStep> self(this);
    while (const std::optional<PendingRoot> next = registration_.pendingRoots().takeFirst()) {
        const PendingRoot &root = *next;
        const int remembered = RememberedRootConsent(root.options.userFolder, root.fingerprint);
        if (remembered >= 0) {
            registration_.answerRoot(root, remembered == 1);
            continue;
        }
        ++shown;
        // In test mode the answer comes inside the call and the loop goes on; a shown box
        // answers later and then asks about the rest itself.
        auto insideCall = std::make_shared<bool>(true);
        auto answered = std::make_shared<bool>(false);
        AskWithoutWaiting(
            owner, RootConsentTitle(), QMessageBox::Question, RootConsentQuestion(root.der, root.fingerprint),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
            [self, root, insideCall, answered, guardedOwner](QMessageBox::StandardButton b) {
                *answered = true;
                if (!self)
                    return;
                if (b == QMessageBox::NoButton) {
                    // Ended by the program, not answered by the user: nothing is recorded, so
                    // the root is asked about next time, and nothing more is asked now.
                    self->registration_.pendingRoots().clear();
                    self->asking_ = false;
                    return;
                }
                self->registration_.answerRoot(root, b == QMessageBox::Yes);
                if (!*insideCall) {
                    self->asking_ = false;
                    self->ask(guardedOwner.data());
                }
            },
            // A language switch while it waits rewords it; it stays above the
            // manager's window when that opens meanwhile.
            [der = root.der, fingerprint = root.fingerprint](QMessageBox &box) {
                box.setWindowTitle(RootConsentTitle());
                box.setText(RootConsentQuestion(der, fingerprint));
            },
            true);
        *insideCall = false;
        if (!*answered)
            return shown;
        if (!asking_)
            return shown; // ended inside the call
    }
    asking_ = false;
    return shown;
}
