// The certificate dialog of the manager: a General tab (issued to, issued by, validity,
// intended purposes, whether the certificate is valid today), a Details tab with every field,
// and "Save..." to a PEM or DER file. Controls carry object names for tests.
#pragma once

#include "CertificateFields.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;

// Shows the certificate modally; der holds the certificate's DER bytes. Bytes that are not a
// certificate show an explanation instead of the fields.
void ShowCertificateDialog(QWidget *parent, const QByteArray &der);

namespace certview {

enum class SaveFormat
{
    Pem,
    Der
};

// Format by the file name's suffix: .der and .cer are DER, .pem and .crt PEM, otherwise fallback.
SaveFormat formatForFileName(const QString &fileName, SaveFormat fallback);

// Writes the certificate atomically; false with a reason when writing fails.
bool saveCertificateFile(const QString &fileName, const QByteArray &der, SaveFormat format,
                         QString *error = nullptr);

class CertificateDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CertificateDialog(const QByteArray &der, QWidget *parent = nullptr);

    const CertificateInfo &info() const { return info_; }

    // Tests: the next save uses this file name instead of asking with a file dialog; an empty
    // name stands for the user cancelling the dialog.
    static void setNextSaveFileName(const QString &fileName);

    // Overrides "today" for the validity text (tests); an invalid time means the clock.
    void setReferenceTime(const QDateTime &utc);

public slots:
    // Asks for a file name and writes the certificate; returns false when nothing was written.
    bool saveCertificate();

private:
    void buildGeneralTab();
    void buildDetailsTab();
    void showValidity();
    void showSelectedField();

    CertificateInfo info_;
    QDateTime reference_;
    QTabWidget *tabs_ = nullptr;
    QLabel *statusIcon_ = nullptr;
    QLabel *status_ = nullptr;
    QTreeWidget *details_ = nullptr;
    QPlainTextEdit *fieldValue_ = nullptr;
    QPushButton *save_ = nullptr;
};

} // namespace certview
