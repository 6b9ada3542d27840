/*
 * Checks the certificate parser and the dialog that displays its results, both fed from one shared
 * set of generated certificates. Parser tests pass DER bytes to parseCertificate and look fields
 * up by key; dialog tests construct CertificateDialog from bytes and reach its widgets by object
 * name, so those keys and names are a contract. Texts are compared in English, which a global
 * environment selects before the tests run, and the one test that changes the language sets it
 * back. Saving is driven by presetting the file name rather than by a user choosing one.
 */
#include "CertificateDialog.h"
#include "TestCertificates.h"
#include "common/texts/ProgramTexts.h"
#include "common/ui/MessageBoxes.h"

#include <QAccessible>
#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

using namespace certview;

namespace {

// Returns a marker naming the key when the field is absent, so a failed equality check prints
// which field was missing instead of crashing on a null pointer.
QString fieldValue(const CertificateInfo &info, const QString &key)
{
    const CertField *f = findField(info.fields, key);
    return f ? f->detail : QStringLiteral("<missing %1>").arg(key);
}

// An unknown object name gives a marker text as well, so a renamed label appears in the failure
// output as, for example, "<no lblStatus>".
QString label(const QWidget &w, const char *name)
{
    const auto *l = w.findChild<QLabel *>(QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

// The iterator visits nested rows too, so keys of child rows are found as well as top-level ones.
// Rows are matched by the key stored under UserRole in column 0, which does not depend on the
// display language.
QTreeWidgetItem *findItem(QTreeWidget *tree, const QString &key)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toString() == key)
            return *it;
    return nullptr;
}

// The viewer's texts are read in English here; the programs set their language at start.
class EnglishViewer : public ::testing::Environment
{
public:
    void SetUp() override { setTextLanguage(TextLanguage::English); }
};
// The variable exists only to make the registration run during static initialisation, before the
// tests start. GoogleTest takes ownership of the environment and deletes it, so nothing here may
// delete it.
const auto *const kEnglishViewer = ::testing::AddGlobalTestEnvironment(new EnglishViewer);

} // namespace

// The expected text is a UTF-8 fragment of the field's detail, not the whole of it, which lets the
// same key appear in several cases.
struct FieldCase
{
    const char *key;
    const char *contains;
};

class UserCertificateField : public ::testing::TestWithParam<FieldCase>
{
};

TEST_P(UserCertificateField, IsDecoded)
{
    const CertificateInfo info = parseCertificate(testCerts().user);
    ASSERT_TRUE(info.ok) << info.error.toStdString();
    const QString value = fieldValue(info, QString::fromLatin1(GetParam().key));
    EXPECT_TRUE(value.contains(QString::fromUtf8(GetParam().contains)))
        << GetParam().key << ": " << value.toStdString();
}

// Extensions are keyed by "ext:" and their dotted OID. The public key case checks the DER start
// that any RSA 2048 key shares: a SEQUENCE of 0x010A = 266 bytes holding an INTEGER of 0x0101 =
// 257 bytes, which is the 256-byte modulus plus a leading zero.
INSTANTIATE_TEST_SUITE_P(
    Fields, UserCertificateField,
    ::testing::Values(FieldCase{"version", "V3"}, FieldCase{"serial", "01 02 03 04 05"},
                      FieldCase{"signatureAlgorithm", "sha256WithRSAEncryption"},
                      FieldCase{"issuer", "C = CN\nO = Example Trust\nCN = Test Root CA"},
                      FieldCase{"subject", "CN = 张三"},
                      FieldCase{"subject", "C = CN\nO = Example Trust\nCN = 张三"},
                      FieldCase{"publicKey", "30 82 01 0A 02 82 01 01"},
                      FieldCase{"ext:2.5.29.15", "Digital Signature, Key Encipherment"},
                      FieldCase{"ext:2.5.29.37", "TLS Web Client Authentication, E-mail Protection"},
                      FieldCase{"ext:2.5.29.19", "CA:FALSE"},
                      FieldCase{"ext:2.5.29.17", "email:zhang@example.com, DNS:host.example.com"},
                      FieldCase{"ext:2.5.29.14", ":"}, FieldCase{"ext:2.5.29.35", ":"},
                      FieldCase{"ext:2.5.29.31", "URI:http://crl.example.com/root.crl"},
                      FieldCase{"ext:1.2.3.4.5.6", "CA FE 01"}));

TEST(CertificateFields, SummaryDatesAndFingerprints)
{
    const TestCerts &c = testCerts();
    const CertificateInfo info = parseCertificate(c.user);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.issuedTo, QString::fromUtf8("张三"));
    EXPECT_EQ(info.issuedBy, "Test Root CA");
    // Exact equality works because the fixture takes its dates from whole seconds, the same
    // resolution the certificate stores.
    EXPECT_EQ(info.notBefore, c.userNotBefore);
    EXPECT_EQ(info.notAfter, c.userNotAfter);
    // A field has a short value for the list and a longer detail. This checks the short one, so it
    // bypasses fieldValue, which returns the detail.
    EXPECT_EQ(findField(info.fields, "publicKey")->value, "RSA (2048 bits)");
    EXPECT_FALSE(info.isCa);
    EXPECT_FALSE(info.selfSigned);
    for (const char *p : {"Digital Signature", "Key Encipherment", "Client Authentication", "Secure Email"})
        EXPECT_TRUE(info.purposes.contains(QString::fromLatin1(p))) << p;
    // Fingerprints agree with a hash of the DER bytes computed independently.
    EXPECT_EQ(fieldValue(info, "sha1"), hexBytes(QCryptographicHash::hash(c.user, QCryptographicHash::Sha1)));
    EXPECT_EQ(fieldValue(info, "sha256"),
              hexBytes(QCryptographicHash::hash(c.user, QCryptographicHash::Sha256)));
    // The quoted 'UTC' is literal text in the format string. The fixture's time is already in UTC,
    // so no conversion is needed here.
    EXPECT_EQ(fieldValue(info, "notAfter"), c.userNotAfter.toString("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

TEST(CertificateFields, RootAndIntermediateKinds)
{
    const CertificateInfo root = parseCertificate(testCerts().root);
    EXPECT_TRUE(root.isCa && root.selfSigned);
    EXPECT_TRUE(root.purposes.contains("Certificate Signing"));
    const CertificateInfo ca = parseCertificate(testCerts().intermediate);
    EXPECT_TRUE(ca.isCa);
    EXPECT_FALSE(ca.selfSigned);
    EXPECT_EQ(findField(ca.fields, "publicKey")->value, "ECC (256 bits)");
    // The fixture asks for the curve as "P-256"; the viewer is expected to show OpenSSL's short
    // name for the same curve.
    EXPECT_EQ(fieldValue(ca, "publicKeyParameters"), "prime256v1");
    EXPECT_TRUE(fieldValue(ca, "ext:2.5.29.19").contains("pathlen:0"));
}

TEST(CertificateFields, Sm2PublicKeyIsNamed)
{
    const CertificateInfo info = parseCertificate(testCerts().sm2);
    ASSERT_TRUE(info.ok) << info.error.toStdString();
    EXPECT_EQ(findField(info.fields, "publicKey")->value, "SM2 (256 bits)");
    EXPECT_EQ(fieldValue(info, "publicKeyParameters"), "SM2");
    // The whole list is compared because this certificate carries a single key usage and no
    // extended key usage, so any additional purpose would be an error.
    EXPECT_EQ(info.purposes, QStringList{"Digital Signature"});
}

// A DER certificate states its own length, so its end can be found even with 300 zero bytes behind
// it. The kept bytes must equal the original exactly, because fingerprints and saved files depend
// on them.
TEST(CertificateFields, BytesAfterTheCertificateAreDropped)
{
    const QByteArray padded = testCerts().user + QByteArray(300, '\0');
    const CertificateInfo info = parseCertificate(padded);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.der, testCerts().user);
}

class NotACertificate : public ::testing::TestWithParam<QByteArray>
{
};

// The same bytes go to the parser and to the dialog: the parser must report an error, and the
// dialog must still construct, show that error and refuse to save.
TEST_P(NotACertificate, ShowsAnErrorAndCannotBeSaved)
{
    const CertificateInfo info = parseCertificate(GetParam());
    EXPECT_FALSE(info.ok);
    EXPECT_FALSE(info.error.isEmpty());

    CertificateDialog dialog(GetParam());
    EXPECT_TRUE(label(dialog, "lblError").contains(info.error));
    EXPECT_FALSE(dialog.findChild<QPushButton *>("btnSave")->isEnabled());
    // The tab is addressed by position, so reordering the tabs changes what this line checks.
    EXPECT_FALSE(dialog.findChild<QTabWidget *>("tabs")->isTabEnabled(1));
    EXPECT_FALSE(dialog.saveCertificate());
}

// Covers empty input, plain text, a header announcing 0xFFFF = 65535 content bytes with only one
// present, a real certificate cut to 200 bytes, and a valid certificate in PEM form, which is
// refused because only DER is accepted.
INSTANTIATE_TEST_SUITE_P(Bytes, NotACertificate,
                         ::testing::Values(QByteArray(), QByteArray("garbage that is no DER at all"),
                                           QByteArray("\x30\x82\xFF\xFF\x30", 5), testCerts().user.left(200),
                                           toPem(testCerts().user)));

TEST(CertificateDialogWidgets, GeneralTabShowsSummaryAndValidityToday)
{
    const TestCerts &c = testCerts();
    CertificateDialog dialog(c.user);
    EXPECT_EQ(label(dialog, "lblIssuedTo"), QString::fromUtf8("张三"));
    EXPECT_EQ(label(dialog, "lblIssuedBy"), "Test Root CA");
    // The General tab shows local time, while the notAfter field in the details is given in UTC.
    EXPECT_EQ(label(dialog, "lblValidTo"), c.userNotAfter.toLocalTime().toString("yyyy-MM-dd HH:mm:ss"));
    EXPECT_TRUE(label(dialog, "lblPurposes").contains("Client Authentication"));
    // No reference time is set yet, so this uses the dialog's own default. The certificate began
    // ten days before the fixture was built and runs for 365 more, which keeps the result stable.
    EXPECT_EQ(label(dialog, "lblStatus"), "This certificate is valid today.");
    EXPECT_FALSE(dialog.findChild<QLabel *>("lblStatusIcon")->pixmap().isNull());

    // Both ends of the validity period are inclusive: exactly notBefore and exactly notAfter count
    // as valid, and one second outside either end changes the text.
    const struct
    {
        QDateTime when;
        const char *text;
    } cases[] = {
        {c.userNotBefore.addSecs(-1), "This certificate is not valid yet."},
        {c.userNotBefore, "This certificate is valid today."},
        {c.userNotAfter, "This certificate is valid today."},
        {c.userNotAfter.addSecs(1), "This certificate has expired."},
    };
    for (const auto &tc : cases) {
        dialog.setReferenceTime(tc.when);
        EXPECT_EQ(label(dialog, "lblStatus"), tc.text) << tc.when.toString().toStdString();
    }
}

TEST(CertificateDialogWidgets, DetailsTabListsEveryFieldAndShowsTheSelectedValue)
{
    CertificateDialog dialog(testCerts().user);
    auto *tree = dialog.findChild<QTreeWidget *>("twDetails");
    auto *value = dialog.findChild<QPlainTextEdit *>("txtFieldValue");
    ASSERT_TRUE(tree && value);
    for (const char *key : {"version", "serial", "signatureAlgorithm", "issuer", "notBefore", "notAfter",
                            "subject", "publicKey", "ext:2.5.29.15", "signature", "sha1", "sha256"})
        EXPECT_NE(findItem(tree, key), nullptr) << key;
    // The subject's parts are children of the subject row.
    QTreeWidgetItem *subject = findItem(tree, "subject");
    ASSERT_NE(subject, nullptr);
    // The fixture adds C, O and CN in that order, so there are three children and the common name
    // is at index 2.
    ASSERT_EQ(subject->childCount(), 3);
    EXPECT_EQ(subject->child(2)->data(0, Qt::UserRole).toString(), "dn:CN");
    EXPECT_EQ(subject->child(2)->text(1), QString::fromUtf8("张三"));

    // The value box is read straight after the selection, with no event processing between, so the
    // dialog has to update it within the selection change itself.
    tree->setCurrentItem(findItem(tree, "serial"));
    EXPECT_EQ(value->toPlainText(), "01 02 03 04 05");
    tree->setCurrentItem(findItem(tree, "ext:2.5.29.17"));
    EXPECT_TRUE(value->toPlainText().contains("zhang@example.com"));
}

TEST(CertificateDialogSave, PemAndDerRoundTrip)
{
    QTemporaryDir dir;
    const QByteArray der = testCerts().user;
    // The trailing bytes prove that saving writes the parsed certificate and not the raw input.
    CertificateDialog dialog(der + QByteArray("trailing"));

    CertificateDialog::setNextSaveFileName(dir.filePath("user.der"));
    ASSERT_TRUE(dialog.saveCertificate());
    QFile derFile(dir.filePath("user.der"));
    ASSERT_TRUE(derFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(derFile.readAll(), der);

    // PEM, read back by OpenSSL itself; a name without suffix gets ".pem".
    for (const char *name : {"user.pem", "user"}) {
        // Both names must end up as user.pem, which is why the same path is opened in each round.
        CertificateDialog::setNextSaveFileName(dir.filePath(name));
        ASSERT_TRUE(dialog.saveCertificate());
        QFile pemFile(dir.filePath("user.pem"));
        ASSERT_TRUE(pemFile.open(QIODevice::ReadOnly));
        const QByteArray pem = pemFile.readAll();
        EXPECT_TRUE(pem.startsWith("-----BEGIN CERTIFICATE-----\n"));
        // The memory BIO reads directly from pem's buffer without copying it, so pem must stay
        // alive and unchanged until the BIO is freed.
        BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
        X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        ASSERT_NE(cert, nullptr);
        // Starting from a null pointer makes i2d_X509 allocate the buffer, which the caller then
        // releases with OPENSSL_free.
        unsigned char *out = nullptr;
        const int n = i2d_X509(cert, &out);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(out), n), der);
        OPENSSL_free(out);
        X509_free(cert);
        // Without this removal the second round could pass on the file left by the first.
        QFile::remove(dir.filePath("user.pem"));
    }
}

TEST(CertificateDialogSave, CancelWritesNothingAndAFailureIsReported)
{
    QTemporaryDir dir;
    CertificateDialog dialog(testCerts().root);
    dialog.show();
    // An empty file name stands for the user cancelling: saving returns false and the folder stays
    // empty.
    CertificateDialog::setNextSaveFileName(QString());
    EXPECT_FALSE(dialog.saveCertificate());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());

    MessageBoxes::setTestMode(true);
    // The parent folder is never created, so the file cannot be opened for writing.
    CertificateDialog::setNextSaveFileName(dir.filePath("missing-folder/root.pem"));
    EXPECT_FALSE(dialog.saveCertificate());
    const QList<MessageBoxes::ShownBox> boxes = MessageBoxes::takeShownBoxes();
    // Test mode is switched off before the assertion below, since a failing ASSERT leaves the
    // function at once and would keep the mode on for later tests.
    MessageBoxes::setTestMode(false);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].text.contains("root.pem")) << boxes[0].text.toStdString();
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_FALSE(QFile::exists(dir.filePath("missing-folder/root.pem")));
}

TEST(ShowCertificateDialog, RunsModallyForGoodAndBadBytes)
{
    for (const QByteArray &der : {testCerts().intermediate, QByteArray("\x01\x02\x03", 3)}) {
        bool seen = false;
        // The timer must be armed before the modal call, which blocks until the dialog closes. The
        // callback then runs inside the dialog's own event loop, waits up to five seconds for it
        // to become the active modal widget, and clicks Close so that the call returns.
        QTimer::singleShot(0, [&] {
            if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000))
                return;
            if (auto *d = qobject_cast<CertificateDialog *>(QApplication::activeModalWidget())) {
                seen = true;
                d->findChild<QPushButton *>("btnClose")->click();
            }
        });
        ShowCertificateDialog(nullptr, der);
        EXPECT_TRUE(seen);
    }
}

namespace {
// The dialog speaks the program's language, whatever the desktop's locale (English under
// this test's C locale).
TEST(CertificateDialogLanguage, FollowsTheProgramsLanguageNotTheLocale)
{
    // Both Chinese ids map to Chinese. An id for another language, such as 1041, and a text that
    // is no number, such as "zh", fall back to English.
    for (const auto &[id, language] : {std::pair{"2052", TextLanguage::Chinese},
                                       {"1028", TextLanguage::Chinese},
                                       {"1033", TextLanguage::English},
                                       {"1041", TextLanguage::English},
                                       {"zh", TextLanguage::English}})
        EXPECT_EQ(textLanguageForId(QLatin1String(id)), language) << id;

    setTextLanguage(TextLanguage::Chinese);
    {
        CertificateDialog dialog(testCerts().user);
        EXPECT_EQ(dialog.windowTitle(), Pt(ProgramText::CertCaption));
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("证书"));
    }
    // The language is shared by the whole process, so it is set back for the tests that follow.
    // The dialog built afterwards also proves that each new dialog picks up the current language.
    setTextLanguage(TextLanguage::English);
    CertificateDialog dialog(testCerts().user);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Certificate"));
}
} // namespace

// What a screen reader meets in the dialog: Tab reaches the general fields, each read with its
// label; the Details tab's list and value box are named, the value box with the field it shows.
TEST(CertificateDialogWidgets, ScreenReaderReadsEveryGeneralFieldAndTheDetails)
{
    const TestCerts &c = testCerts();
    CertificateDialog dialog(c.user);
    dialog.show();
    dialog.activateWindow();
    // Key events are sent to the focus widget, which exists only once the window is active, hence
    // the wait before any Tab is pressed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    auto name = [](QWidget *w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); };
    // Starting at the tab bar gives a fixed origin: the first Tab moves into the page, and six
    // presses must visit exactly the six labels listed below, in that order.
    dialog.findChild<QTabWidget *>("tabs")->tabBar()->setFocus(Qt::TabFocusReason);
    QStringList reached;
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(reached, (QStringList{"lblPurposes", "lblIssuedTo", "lblIssuedBy", "lblValidFrom", "lblValidTo",
                                    "lblStatus"}));
    EXPECT_EQ(name(dialog.findChild<QLabel *>("lblIssuedTo")), QString::fromUtf8("Issued to: 张三"));
    EXPECT_EQ(name(dialog.findChild<QLabel *>("lblIssuedBy")), QStringLiteral("Issued by: Test Root CA"));
    EXPECT_EQ(name(dialog.findChild<QLabel *>("lblValidTo")),
              QStringLiteral("Valid to: ") + c.userNotAfter.toLocalTime().toString("yyyy-MM-dd HH:mm:ss"));
    EXPECT_TRUE(
        name(dialog.findChild<QLabel *>("lblPurposes")).startsWith("This certificate is intended for:"));

    auto *tree = dialog.findChild<QTreeWidget *>("twDetails");
    auto *value = dialog.findChild<QPlainTextEdit *>("txtFieldValue");
    EXPECT_EQ(name(tree), QStringLiteral("Certificate fields"));
    EXPECT_EQ(name(value), QStringLiteral("Value"));
    tree->setCurrentItem(findItem(tree, "serial"));
    // The box keeps the constant name "Value", and its accessible description carries the selected
    // row's caption, so the description has to follow each selection.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(value)->text(QAccessible::Description),
              findItem(tree, "serial")->text(0));
}
