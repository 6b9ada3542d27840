/*
 * Shows one certificate in a General and a Details tab and saves it as PEM or DER. The constructor
 * parses the bytes once into info_, and both tabs, the status line and saving work from that
 * result. A certificate that did not parse still opens the dialog, with an error text, the Details
 * tab disabled and the Save button off. Saving settles the file name first, then the format, then
 * the missing suffix, and writes through saveCertificateFile.
 */
#include "CertificateDialog.h"

#include "TreeIcons.h"
#include "common/texts/ProgramTexts.h"
#include "common/ui/Accessibility.h"
#include "common/ui/InterfaceFont.h"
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
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <optional>

namespace certview {

namespace {

// One value shared by all dialogs of the process. No value means that the next save asks the user;
// a value that is set but empty acts like a cancelled file dialog.
std::optional<QString> &nextSaveFileName()
{
    static std::optional<QString> name;
    return name;
}

// An invalid time gives an empty text, so the row stays in the form without a value.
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
    // Trimming comes before the dots are removed, so a dot behind leading spaces is found too. For
    // example, "../Alice" has become ".._Alice" by now and ends as "_Alice.pem".
    base = base.trimmed();
    while (base.startsWith(QLatin1Char('.')))
        base.remove(0, 1);
    // A subject that is empty or consists of dots alone leaves nothing to name the file by.
    if (base.isEmpty())
        base = QStringLiteral("certificate");
    // The cut comes before the suffix is added, so a long subject cannot push .pem off; the result
    // has at most 104 characters.
    return base.left(100) + QStringLiteral(".pem");
}

QLabel *valueLabel(const QString &text, const QString &name)
{
    auto *l = new QLabel(text);
    l->setObjectName(name);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The text comes from the certificate. Without this, QLabel guesses the format and could
    // render a subject that looks like markup instead of showing its characters.
    l->setTextFormat(Qt::PlainText);
    return l;
}

// A general field read like a form field: Tab reaches it and a screen reader says the row's label
// with the value ("Issued to: Alice"); the label is its buddy.
QLabel *readableField(QLabel *value, const QString &label)
{
    // Replaces the mouse-only flags that valueLabel set.
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value->setFocusPolicy(Qt::StrongFocus);
    // The spoken name copies the text as it is now and does not follow a later setText. The status
    // line, whose text changes, therefore does not go through here.
    value->setAccessibleName(a11y::SpokenText(label) + QLatin1Char(' ') + value->text());
    return value;
}

// Adds the fields in order and calls itself for their children, with the new item as parent; a
// null parent makes top-level rows. Column 1 shows the short value and carries the detail under
// UserRole, which showSelectedField reads.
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

// The suffix decides regardless of case: "a.CER" gives DER and "a.crt" gives PEM. Another suffix,
// or none, gives the caller's fallback.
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
    // QSaveFile writes to a temporary file and puts it in place only at commit, so a failed save
    // leaves an existing file of that name as it was.
    QSaveFile file(fileName);
    const QByteArray bytes = format == SaveFormat::Der ? der : toPem(der);
    // A short write counts as a failure and stops before the commit. The error pointer may be
    // null.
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
    setWindowTitle(Pt(ProgramText::CertCaption));
    setWindowIcon(art::treeIcon(art::Certificate));
    ApplyInterfaceFont(this);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("tabs"));
    buildGeneralTab();
    buildDetailsTab();

    save_ = new QPushButton(Pt(ProgramText::CertSave), this);
    save_->setObjectName(QStringLiteral("btnSave"));
    save_->setEnabled(info_.ok);
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter with the focus on
    // Save would then press it.
    save_->setAutoDefault(false);
    connect(save_, &QPushButton::clicked, this, &CertificateDialog::saveCertificate);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("btnClose"));
    buttons->button(QDialogButtonBox::Close)->setText(Pt(ProgramText::CertClose));
    // Enter closes as Escape does; saving is a choice of its own.
    buttons->button(QDialogButtonBox::Close)->setDefault(true);
    buttons->addButton(save_, QDialogButtonBox::ActionRole);
    // The Close button has the reject role, so a click on it arrives here as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    a11y::MarkLayoutOnly(buttons); // the focused button is heard alone, not inside a "panel"

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(buttons);
    resize(SizeForInterfaceFont(this, QSize(560, 520)));
}

// Fills the General tab from info_. For a certificate that did not parse it adds the tab with the
// error text and returns early, so the status labels are not made.
void CertificateDialog::buildGeneralTab()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tabGeneral"));
    auto *layout = new QVBoxLayout(page);

    auto *header = new QHBoxLayout;
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("lblCertIcon"));
    // The order of the tests matters: a failed parse comes first, then a self-signed authority,
    // then other authorities. A self-signed certificate that is no authority gets the plain
    // certificate picture.
    const int kind = !info_.ok                        ? art::Error
                     : info_.isCa && info_.selfSigned ? art::RootCertificate
                     : info_.isCa                     ? art::IntermediateCertificate
                                                      : art::Certificate;
    icon->setPixmap(art::treeIcon(kind).pixmap(48, 48));
    // The picture tells the certificate's kind; a screen reader says it.
    icon->setAccessibleName(kind == art::Error                     ? Pt(ProgramText::CertPictureError)
                            : kind == art::RootCertificate         ? Pt(ProgramText::CertPictureRoot)
                            : kind == art::IntermediateCertificate ? Pt(ProgramText::CertPictureIntermediate)
                                                                   : Pt(ProgramText::CertCaption));
    header->addWidget(icon, 0, Qt::AlignTop);
    auto *title = new QLabel(Pt(ProgramText::CertInformation));
    title->setObjectName(QStringLiteral("lblTitle"));
    // Built before the label joins the dialog: from the dialog's font, not the application's.
    QFont bold = font();
    bold.setBold(true);
    // The title is 1.3 times the dialog's size, so a 10 point font gives 13 points.
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    title->setFont(bold);
    header->addWidget(title, 1);
    layout->addLayout(header);

    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    a11y::MarkDecorative(line); // a plain QFrame is read as an unnamed "frame"
    layout->addWidget(line);

    if (!info_.ok) {
        auto *err = valueLabel(Pt(ProgramText::CertCannotShow) + QLatin1Char('\n') + info_.error,
                               QStringLiteral("lblError"));
        layout->addWidget(err);
        layout->addStretch(1);
        tabs_->addTab(page, Pt(ProgramText::CertGeneralTab));
        return;
    }

    auto *purposeTitle = new QLabel(Pt(ProgramText::CertPurposeTitle));
    QFont purposeFont = font();
    purposeFont.setBold(true);
    purposeTitle->setFont(purposeFont);
    layout->addWidget(purposeTitle);
    // join puts its separator only between entries, so the first bullet is added by hand. An empty
    // list is shown as the text for all purposes, not as a blank.
    const QString purposes = info_.purposes.isEmpty() ? Pt(ProgramText::CertAllPurposes)
                                                      : QStringLiteral("\u2022 ") +
                                                            info_.purposes.join(QStringLiteral("\n\u2022 "));
    auto *purposeLabel =
        readableField(valueLabel(purposes, QStringLiteral("lblPurposes")), purposeTitle->text());
    purposeTitle->setBuddy(purposeLabel);
    purposeLabel->setContentsMargins(16, 0, 0, 0);
    layout->addWidget(purposeLabel);
    layout->addSpacing(8);

    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    // The value labels have no parent yet; they get one when their rows join the page's layout.
    const std::pair<ProgramText, QLabel *> rows[] = {
        {ProgramText::CertIssuedTo, valueLabel(info_.issuedTo, QStringLiteral("lblIssuedTo"))},
        {ProgramText::CertIssuedBy, valueLabel(info_.issuedBy, QStringLiteral("lblIssuedBy"))},
        {ProgramText::CertValidFromLabel,
         valueLabel(localText(info_.notBefore), QStringLiteral("lblValidFrom"))},
        {ProgramText::CertValidToLabel, valueLabel(localText(info_.notAfter), QStringLiteral("lblValidTo"))},
    };
    // Given a text, addRow makes the row's label itself and sets the field as its buddy, so no
    // setBuddy call is needed as for the purposes.
    for (const auto &[label, value] : rows)
        form->addRow(Pt(label), readableField(value, Pt(label)));
    layout->addLayout(form);
    layout->addStretch(1);

    auto *statusRow = new QHBoxLayout;
    statusIcon_ = new QLabel;
    statusIcon_->setObjectName(QStringLiteral("lblStatusIcon"));
    a11y::MarkDecorative(statusIcon_); // the status line beside it says the same
    status_ = valueLabel(QString(), QStringLiteral("lblStatus"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    status_->setFocusPolicy(Qt::StrongFocus);
    statusRow->addWidget(statusIcon_, 0, Qt::AlignTop);
    statusRow->addWidget(status_, 1);
    layout->addLayout(statusRow);
    // Both status labels must exist by now. Until setReferenceTime is called with a valid time,
    // the system clock decides what is shown.
    showValidity();

    tabs_->addTab(page, Pt(ProgramText::CertGeneralTab));
}

void CertificateDialog::buildDetailsTab()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tabDetails"));
    auto *layout = new QVBoxLayout(page);
    auto *split = new QSplitter(Qt::Vertical, page);

    details_ = new QTreeWidget(split);
    details_->setObjectName(QStringLiteral("twDetails"));
    details_->setAccessibleName(Pt(ProgramText::CertFieldList));
    a11y::AnnounceCurrentItem(details_);
    details_->setColumnCount(2);
    details_->setHeaderLabels({Pt(ProgramText::CertFieldColumn), Pt(ProgramText::CertValueColumn)});
    details_->setRootIsDecorated(true);
    details_->setUniformRowHeights(true);
    addFieldItems(nullptr, details_, info_.fields);
    details_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    details_->header()->setStretchLastSection(true);

    fieldValue_ = new QPlainTextEdit(split);
    fieldValue_->setObjectName(QStringLiteral("txtFieldValue"));
    fieldValue_->setAccessibleName(Pt(ProgramText::CertValueColumn));
    fieldValue_->setReadOnly(true);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Only the size comes from the dialog's font; the family stays the system's fixed-width one,
    // which keeps columns in the detail text aligned.
    fixed.setPointSizeF(font().pointSizeF());
    fieldValue_->setFont(fixed);
    // Extra height is shared between the list and the value box at three to one.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    layout->addWidget(split);

    connect(details_, &QTreeWidget::currentItemChanged, this, &CertificateDialog::showSelectedField);
    if (details_->topLevelItemCount() > 0) {
        // The first field starts current without the view hearing of it: Qt's tree announces a new
        // current row as focused even while it is hidden, and a screen reader opening the dialog
        // would hear a field of the Details tab first.
        const QSignalBlocker quiet(details_->selectionModel());
        details_->selectionModel()->setCurrentIndex(
            details_->model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // With the selection model's signals blocked, currentItemChanged does not fire for the
        // first row, so the value box is filled by a direct call.
        showSelectedField();
    }
    const int index = tabs_->addTab(page, Pt(ProgramText::CertDetailsTab));
    // The tab is added even when parsing failed, but then it cannot be opened.
    tabs_->setTabEnabled(index, info_.ok);
}

// Shows the detail stored with the current row, not the short value of its column. Without a
// current row both the text and the description are cleared.
void CertificateDialog::showSelectedField()
{
    const QTreeWidgetItem *item = details_->currentItem();
    fieldValue_->setPlainText(item ? item->data(1, Qt::UserRole).toString() : QString());
    // Which field the value is of, as the list above shows it.
    fieldValue_->setAccessibleDescription(item ? item->text(0) : QString());
}

// Judges the validity at the given time instead of now; an invalid time goes back to the system
// clock.
void CertificateDialog::setReferenceTime(const QDateTime &utc)
{
    reference_ = utc;
    showValidity();
}

void CertificateDialog::showValidity()
{
    // The status line is missing when the certificate did not parse, and setReferenceTime can
    // still be called on such a dialog.
    if (!status_)
        return;
    const QDateTime now = reference_.isValid() ? reference_ : QDateTime::currentDateTimeUtc();
    switch (validityAt(info_, now)) {
    case Validity::Valid:
        statusIcon_->setPixmap(art::treeIcon(art::Valid).pixmap(24, 24));
        status_->setText(Pt(ProgramText::CertValidToday));
        break;
    case Validity::Expired:
        statusIcon_->setPixmap(art::treeIcon(art::Warning).pixmap(24, 24));
        status_->setText(Pt(ProgramText::CertExpired));
        break;
    case Validity::NotYetValid:
        statusIcon_->setPixmap(art::treeIcon(art::Warning).pixmap(24, 24));
        status_->setText(Pt(ProgramText::CertNotYetValid));
        break;
    }
}

void CertificateDialog::setNextSaveFileName(const QString &fileName)
{
    nextSaveFileName() = fileName;
}

// Returns true only when the file was written. A certificate that did not parse or an empty file
// name returns false without a message; a failed write is shown to the user first.
bool CertificateDialog::saveCertificate()
{
    if (!info_.ok)
        return false;
    const QString pemFilter = Pt(ProgramText::CertPemFilter);
    const QString derFilter = Pt(ProgramText::CertDerFilter);
    // With a preset name no file dialog runs to change this, so the format is PEM unless the
    // name's own suffix says DER.
    QString selected = pemFilter;
    QString fileName;
    if (nextSaveFileName()) {
        fileName = *nextSaveFileName();
        // Cleared before anything is written, so the preset serves one save even if that save
        // fails.
        nextSaveFileName().reset();
    } else {
        fileName = QFileDialog::getSaveFileName(this, Pt(ProgramText::CertSaveCaption),
                                                QDir::home().filePath(suggestedFileName(info_.issuedTo)),
                                                pemFilter + QStringLiteral(";;") + derFilter, &selected);
    }
    if (fileName.isEmpty())
        return false;
    const SaveFormat byFilter = selected == derFilter ? SaveFormat::Der : SaveFormat::Pem;
    // A known suffix wins over the chosen filter: "a.der" is written as DER even under the PEM
    // filter.
    const SaveFormat format = formatForFileName(fileName, byFilter);
    // The suffix is added after the format is settled, so it always agrees with the content:
    // "alice" under the DER filter becomes "alice.der".
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += format == SaveFormat::Der ? QStringLiteral(".der") : QStringLiteral(".pem");

    QString error;
    if (saveCertificateFile(fileName, info_.der, format, &error))
        return true;
    // Through the programs' message boxes, so tests answer it like every other box.
    ShowInformation(this, Pt(ProgramText::CertSaveFailed).arg(QDir::toNativeSeparators(fileName), error));
    return false;
}

} // namespace certview

// Blocks in the dialog's own event loop until it is closed; the dialog is destroyed on return.
void ShowCertificateDialog(QWidget *parent, const QByteArray &der)
{
    certview::CertificateDialog dialog(der, parent);
    dialog.exec();
}
