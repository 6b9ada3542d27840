#include "CertificateDialog.h"

#include "TreeIcons.h"
#include "common/ui/Accessibility.h"
#include "common/ui/MessageBoxes.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <optional>

namespace certview {

namespace {

std::optional<QString> &nextSaveFileName()
{
    static std::optional<QString> name;
    return name;
}

QString localText(const QDateTime &utc)
{
    return utc.isValid() ? utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

// A file name made from the subject: no path separators, no leading dot, no control characters.
QString suggestedFileName(const QString &issuedTo)
{
    QString base;
    for (const QChar c : issuedTo) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            base += QLatin1Char('_');
        else
            base += c;
    }
    base = base.trimmed();
    while (base.startsWith(QLatin1Char('.')))
        base.remove(0, 1);
    if (base.isEmpty())
        base = QStringLiteral("certificate");
    return base.left(100) + QStringLiteral(".pem");
}

QLabel *valueLabel(const QString &text, const QString &name)
{
    auto *l = new QLabel(text);
    l->setObjectName(name);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setTextFormat(Qt::PlainText);
    return l;
}

void addFieldItems(QTreeWidgetItem *parent, QTreeWidget *tree, const QList<CertField> &fields)
{
    for (const CertField &f : fields) {
        auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        item->setText(0, f.name);
        item->setText(1, f.value);
        item->setData(0, Qt::UserRole, f.key);
        item->setData(1, Qt::UserRole, f.detail);
        item->setToolTip(1, f.value);
        addFieldItems(item, tree, f.children);
    }
}

} // namespace

SaveFormat formatForFileName(const QString &fileName, SaveFormat fallback)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("der") || suffix == QLatin1String("cer"))
        return SaveFormat::Der;
    if (suffix == QLatin1String("pem") || suffix == QLatin1String("crt"))
        return SaveFormat::Pem;
    return fallback;
}

bool saveCertificateFile(const QString &fileName, const QByteArray &der, SaveFormat format, QString *error)
{
    QSaveFile file(fileName);
    const QByteArray bytes = format == SaveFormat::Der ? der : toPem(der);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

CertificateDialog::CertificateDialog(const QByteArray &der, QWidget *parent)
    : QDialog(parent), info_(parseCertificate(der))
{
    setObjectName(QStringLiteral("CertificateDialog"));
    setWindowTitle(text("Certificate", "证书"));
    setWindowIcon(art::treeIcon(art::Certificate));
    resize(560, 520);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("tabs"));
    buildGeneralTab();
    buildDetailsTab();

    save_ = new QPushButton(text("Save...", "保存..."), this);
    save_->setObjectName(QStringLiteral("btnSave"));
    save_->setEnabled(info_.ok);
    save_->setAutoDefault(false);
    connect(save_, &QPushButton::clicked, this, &CertificateDialog::saveCertificate);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("btnClose"));
    buttons->button(QDialogButtonBox::Close)->setText(text("Close", "关闭"));
    // Enter closes as Escape does; saving is a choice of its own.
    buttons->button(QDialogButtonBox::Close)->setDefault(true);
    buttons->addButton(save_, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(buttons);
}

void CertificateDialog::buildGeneralTab()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tabGeneral"));
    auto *layout = new QVBoxLayout(page);

    auto *header = new QHBoxLayout;
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("lblCertIcon"));
    const int kind = !info_.ok                        ? art::Error
                     : info_.isCa && info_.selfSigned ? art::RootCertificate
                     : info_.isCa                     ? art::IntermediateCertificate
                                                      : art::Certificate;
    icon->setPixmap(art::treeIcon(kind).pixmap(48, 48));
    // The picture tells the certificate's kind; a screen reader says it.
    icon->setAccessibleName(kind == art::Error             ? text("Not a certificate", "不是证书")
                            : kind == art::RootCertificate ? text("Root certificate", "根证书")
                            : kind == art::IntermediateCertificate
                                ? text("Intermediate certificate", "中级证书")
                                : text("Certificate", "证书"));
    header->addWidget(icon, 0, Qt::AlignTop);
    auto *title = new QLabel(text("Certificate Information", "证书信息"));
    title->setObjectName(QStringLiteral("lblTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    title->setFont(bold);
    header->addWidget(title, 1);
    layout->addLayout(header);

    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    if (!info_.ok) {
        auto *err = valueLabel(text("This certificate cannot be shown.", "无法显示此证书。") +
                                   QLatin1Char('\n') + info_.error,
                               QStringLiteral("lblError"));
        layout->addWidget(err);
        layout->addStretch(1);
        tabs_->addTab(page, text("General", "常规"));
        return;
    }

    auto *purposeTitle = new QLabel(text("This certificate is intended for:", "此证书的用途："));
    purposeTitle->setFont(
        QFont(purposeTitle->font().family(), purposeTitle->font().pointSize(), QFont::Bold));
    layout->addWidget(purposeTitle);
    const QString purposes =
        info_.purposes.isEmpty()
            ? text("All purposes (not restricted)", "所有用途（未限制）")
            : QStringLiteral("\u2022 ") + info_.purposes.join(QStringLiteral("\n\u2022 "));
    auto *purposeLabel = valueLabel(purposes, QStringLiteral("lblPurposes"));
    purposeLabel->setContentsMargins(16, 0, 0, 0);
    layout->addWidget(purposeLabel);
    layout->addSpacing(8);

    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    form->addRow(text("Issued to:", "颁发给："), valueLabel(info_.issuedTo, QStringLiteral("lblIssuedTo")));
    form->addRow(text("Issued by:", "颁发者："), valueLabel(info_.issuedBy, QStringLiteral("lblIssuedBy")));
    form->addRow(text("Valid from:", "有效期从："),
                 valueLabel(localText(info_.notBefore), QStringLiteral("lblValidFrom")));
    form->addRow(text("Valid to:", "到："),
                 valueLabel(localText(info_.notAfter), QStringLiteral("lblValidTo")));
    layout->addLayout(form);
    layout->addStretch(1);

    auto *statusRow = new QHBoxLayout;
    statusIcon_ = new QLabel;
    statusIcon_->setObjectName(QStringLiteral("lblStatusIcon"));
    a11y::MarkDecorative(statusIcon_); // the status line beside it says the same
    status_ = valueLabel(QString(), QStringLiteral("lblStatus"));
    statusRow->addWidget(statusIcon_, 0, Qt::AlignTop);
    statusRow->addWidget(status_, 1);
    layout->addLayout(statusRow);
    showValidity();

    tabs_->addTab(page, text("General", "常规"));
}

void CertificateDialog::buildDetailsTab()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tabDetails"));
    auto *layout = new QVBoxLayout(page);
    auto *split = new QSplitter(Qt::Vertical, page);

    details_ = new QTreeWidget(split);
    details_->setObjectName(QStringLiteral("twDetails"));
    details_->setColumnCount(2);
    details_->setHeaderLabels({text("Field", "字段"), text("Value", "值")});
    details_->setRootIsDecorated(true);
    details_->setUniformRowHeights(true);
    addFieldItems(nullptr, details_, info_.fields);
    details_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    details_->header()->setStretchLastSection(true);

    fieldValue_ = new QPlainTextEdit(split);
    fieldValue_->setObjectName(QStringLiteral("txtFieldValue"));
    fieldValue_->setReadOnly(true);
    fieldValue_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    layout->addWidget(split);

    connect(details_, &QTreeWidget::currentItemChanged, this, &CertificateDialog::showSelectedField);
    if (details_->topLevelItemCount() > 0)
        details_->setCurrentItem(details_->topLevelItem(0));
    const int index = tabs_->addTab(page, text("Details", "详细信息"));
    tabs_->setTabEnabled(index, info_.ok);
}

void CertificateDialog::showSelectedField()
{
    const QTreeWidgetItem *item = details_->currentItem();
    fieldValue_->setPlainText(item ? item->data(1, Qt::UserRole).toString() : QString());
}

void CertificateDialog::setReferenceTime(const QDateTime &utc)
{
    reference_ = utc;
    showValidity();
}

void CertificateDialog::showValidity()
{
    if (!status_)
        return;
    const QDateTime now = reference_.isValid() ? reference_ : QDateTime::currentDateTimeUtc();
    switch (validityAt(info_, now)) {
    case Validity::Valid:
        statusIcon_->setPixmap(art::treeIcon(art::Valid).pixmap(24, 24));
        status_->setText(text("This certificate is valid today.", "此证书今天有效。"));
        break;
    case Validity::Expired:
        statusIcon_->setPixmap(art::treeIcon(art::Warning).pixmap(24, 24));
        status_->setText(text("This certificate has expired.", "此证书已过期。"));
        break;
    case Validity::NotYetValid:
        statusIcon_->setPixmap(art::treeIcon(art::Warning).pixmap(24, 24));
        status_->setText(text("This certificate is not valid yet.", "此证书尚未生效。"));
        break;
    }
}

void CertificateDialog::setNextSaveFileName(const QString &fileName)
{
    nextSaveFileName() = fileName;
}

bool CertificateDialog::saveCertificate()
{
    if (!info_.ok)
        return false;
    const QString pemFilter = text("PEM certificate (*.pem *.crt)", "PEM 证书 (*.pem *.crt)");
    const QString derFilter = text("DER certificate (*.der *.cer)", "DER 证书 (*.der *.cer)");
    QString selected = pemFilter;
    QString fileName;
    if (nextSaveFileName()) {
        fileName = *nextSaveFileName();
        nextSaveFileName().reset();
    } else {
        fileName = QFileDialog::getSaveFileName(this, text("Save certificate", "保存证书"),
                                                QDir::home().filePath(suggestedFileName(info_.issuedTo)),
                                                pemFilter + QStringLiteral(";;") + derFilter, &selected);
    }
    if (fileName.isEmpty())
        return false;
    const SaveFormat byFilter = selected == derFilter ? SaveFormat::Der : SaveFormat::Pem;
    const SaveFormat format = formatForFileName(fileName, byFilter);
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += format == SaveFormat::Der ? QStringLiteral(".der") : QStringLiteral(".pem");

    QString error;
    if (saveCertificateFile(fileName, info_.der, format, &error))
        return true;
    // Through the programs' message boxes, so tests answer it like every other box.
    ShowInformation(this, text("The certificate could not be saved to %1: %2", "无法将证书保存到 %1：%2")
                              .arg(QDir::toNativeSeparators(fileName), error));
    return false;
}

} // namespace certview

void ShowCertificateDialog(QWidget *parent, const QByteArray &der)
{
    certview::CertificateDialog dialog(der, parent);
    dialog.exec();
}
