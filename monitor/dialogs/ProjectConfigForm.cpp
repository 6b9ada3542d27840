/*
 * Builds the modal settings dialog and moves values between its controls and a settings record,
 * which the caller owns and writes to disk. The caller runs Fill, then exec, and calls CopyTo only
 * after an accepted result, with the same language catalogue both times, because a row in the
 * language box is also an index into that catalogue. OnSave stands between the save button and
 * acceptance. Captions are not set at construction but at each showing, and the spin box subclass
 * lets out-of-range numbers be typed and corrects them afterwards.
 */
#include "ProjectConfigForm.h"
#include "common/ui/InterfaceFont.h"

#include "DialogSupport.h"
#include "common/texts/InterfaceTexts.h"
#include "common/ui/Accessibility.h"
#include "common/ui/MessageBoxes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace monitor {

namespace {

// The parent owns the new widget. The object name doubles as the fallback that Describe uses for a
// blank text.
template <typename T> T *Named(const char *name, QWidget *parent)
{
    auto *w = new T(parent);
    w->setObjectName(QLatin1String(name));
    return w;
}

// The accessible name is the visible text; a blank text (a partial language file) falls back to
// the control's name, so that every control stays reachable by name.
void Describe(QWidget *widget, const QString &text)
{
    widget->setAccessibleName(text.trimmed().isEmpty() ? widget->objectName() : a11y::SpokenText(text));
}

} // namespace

ClampingSpinBox::ClampingSpinBox(QWidget *parent) : QSpinBox(parent)
{
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

// The base class can refuse a number outside the range outright, which would block the keystroke.
// Such input is looked at again and reported as Intermediate: with a range of 0 to 365, "400" may
// stand in the field until fixup turns it into 365.
QValidator::State ClampingSpinBox::validate(QString &input, int &pos) const
{
    const QValidator::State state = QSpinBox::validate(input, pos);
    if (state != QValidator::Invalid)
        return state;
    // Any whole number may be typed; fixup brings it into the range when editing ends.
    const QString t = input.trimmed();
    const qsizetype digitsFrom = t.startsWith(u'-') ? 1 : 0;
    if (t == QLatin1String("-"))
        return QValidator::Intermediate;
    // The limit of 12 characters includes a minus sign, so whatever passes fits the 64-bit
    // conversion in fixup.
    if (t.size() <= digitsFrom || t.size() > 12)
        return QValidator::Invalid;
    for (qsizetype i = digitsFrom; i < t.size(); ++i) {
        // isDigit also accepts digits of other scripts; the second test leaves only 0 to 9, which
        // toLongLong can read.
        if (!t[i].isDigit() || t[i].unicode() > '9')
            return QValidator::Invalid;
    }
    return QValidator::Intermediate;
}

void ClampingSpinBox::fixup(QString &input) const
{
    bool ok = false;
    // Parsed as 64 bits so that a number too large for int is still clamped correctly: with a
    // range of 0 to 365, "99999999999" becomes 365 and "-5" becomes 0. Text that is no number,
    // such as a lone "-", goes to the base class.
    const qlonglong typed = input.trimmed().toLongLong(&ok, 10);
    if (ok)
        input = QString::number(
            qBound(static_cast<qlonglong>(minimum()), typed, static_cast<qlonglong>(maximum())));
    else
        QSpinBox::fixup(input);
}

TProjectConfigForm::TProjectConfigForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TProjectConfigForm"));
    // Fixed border with only a close button in the title bar.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);

    GroupBox1 = Named<QGroupBox>("GroupBox1", this);
    cbOpenURL = Named<QCheckBox>("cbOpenURL", GroupBox1);
    edtURL = Named<QLineEdit>("edtURL", GroupBox1);
    edtURL->setMaxLength(UrlMaxChars);
    rb1 = Named<QRadioButton>("rb1", GroupBox1);
    rb2 = Named<QRadioButton>("rb2", GroupBox1);
    // Fill touches the radio buttons only for a non-zero BrowserMode, so mode 0 relies on this
    // initial choice.
    rb1->setChecked(true);
    cbCertDay = Named<QCheckBox>("cbCertDay", GroupBox1);
    edtCertDay = Named<ClampingSpinBox>("edtCertDay", GroupBox1);
    // Must come before Fill: setValue clamps to the current range, and the default upper limit of
    // 99 would turn a stored 180 into 99.
    edtCertDay->setRange(0, CertDayMax);
    Label1 = Named<QLabel>("Label1", GroupBox1);
    cbDefaultPIN = Named<QCheckBox>("cbDefaultPIN", GroupBox1);
    Label2 = Named<QLabel>("Label2", GroupBox1);
    cbLanguageID = Named<QComboBox>("cbLanguageID", GroupBox1);
    cbLanguageID->setEditable(false);
    Label2->setBuddy(cbLanguageID);
    btnSave = Named<QPushButton>("btnSave", this);
    Button1 = Named<QPushButton>("Button1", this);
    btnSave->setDefault(true);
    // Keeps Button1 from becoming the default button when it gets the focus, so btnSave keeps that
    // role.
    Button1->setAutoDefault(false);

    auto *grid = new QGridLayout(GroupBox1);
    grid->addWidget(cbOpenURL, 0, 0, 1, 3);
    grid->addWidget(edtURL, 1, 0, 1, 3);
    auto *browsers = new QHBoxLayout;
    browsers->addWidget(rb1);
    browsers->addWidget(rb2);
    browsers->addStretch(1);
    grid->addLayout(browsers, 2, 0, 1, 3);
    grid->addWidget(cbCertDay, 3, 0);
    grid->addWidget(edtCertDay, 3, 1);
    grid->addWidget(Label1, 3, 2);
    grid->addWidget(cbDefaultPIN, 4, 0, 1, 3);
    grid->addWidget(Label2, 5, 0);
    grid->addWidget(cbLanguageID, 5, 1, 1, 2);
    grid->setColumnStretch(2, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnSave);
    buttons->addWidget(Button1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    layout->addLayout(buttons);
    // The dialog follows its layout's size hint, so it adapts when ApplyTexts changes the font or
    // the captions.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // clicked is emitted for user actions but not for setChecked, which is why Fill calls
    // UpdateEnabled itself.
    connect(cbOpenURL, &QCheckBox::clicked, this, &TProjectConfigForm::UpdateEnabled);
    connect(cbCertDay, &QCheckBox::clicked, this, &TProjectConfigForm::UpdateEnabled);
    connect(btnSave, &QPushButton::clicked, this, &TProjectConfigForm::OnSave);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
}

void TProjectConfigForm::Fill(const TUserConfigInfo &settings, const TLanguageInfo &languages)
{
    cbOpenURL->setChecked(settings.URLOpenMode == 1);
    edtURL->setText(settings.URL);
    if (settings.BrowserMode != 0)
        rb2->setChecked(true);
    cbCertDay->setChecked(settings.CertTips == 1);
    edtCertDay->setValue(settings.CertDay);
    cbDefaultPIN->setChecked(settings.DefaultPINMode == 1);
    UpdateEnabled();

    cbLanguageID->clear();
    // Bounds the catalogue's own count, so a negative or oversized one cannot lead the loop
    // outside 0 to kMaxLanguages - 1.
    const int count = qBound(0, static_cast<int>(languages.Count), TLanguageInfo::kMaxLanguages);
    for (int i = 0; i < count; ++i)
        cbLanguageID->addItem(languages.LanguageName[static_cast<size_t>(i)]);
    cbLanguageID->setCurrentIndex(LanguageToSelect(languages, settings.LanguageID));
}

int TProjectConfigForm::LanguageToSelect(const TLanguageInfo &languages, int languageId)
{
    const int count = qBound(0, static_cast<int>(languages.Count), TLanguageInfo::kMaxLanguages);
    if (count == 0)
        return -1;
    int selected = 0;
    for (int i = 0; i < count; ++i) {
        int id = 0;
        // There is no break, so a later duplicate wins: identifiers 1, 2, 2 and languageId 2 give
        // index 2. Entries whose identifier cannot be converted are passed over.
        if (LanguageIdValue(languages.LanguageID[static_cast<size_t>(i)], &id) && id == languageId)
            selected = i;
    }
    return selected;
}

int TProjectConfigForm::SelectedLanguage() const
{
    return cbLanguageID->currentIndex();
}

// Writes only the fields this form edits, so the caller passes a record that already holds the
// current settings.
void TProjectConfigForm::CopyTo(TUserConfigInfo &settings, const TLanguageInfo &languages) const
{
    // A number still being typed counts as typed, brought into the range.
    edtCertDay->interpretText();
    settings.URLOpenMode = cbOpenURL->isChecked() ? 1 : 0;
    settings.URL = edtURL->text().trimmed();
    settings.BrowserMode = rb2->isChecked() ? 1 : 0;
    settings.CertTips = cbCertDay->isChecked() ? 1 : 0;
    settings.CertDay = edtCertDay->value();
    settings.DefaultPINMode = cbDefaultPIN->isChecked() ? 1 : 0;
    const int selected = SelectedLanguage();
    int id = 0;
    if (selected >= 0 && selected < languages.Count &&
        LanguageIdValue(languages.LanguageID[static_cast<size_t>(selected)], &id))
        settings.LanguageID = id;
}

void TProjectConfigForm::ApplyTexts()
{
    setFont(InterfaceFont());
    setWindowTitle(Tx(TextKey::Main_Form_PopupMenu_Advanced));
    GroupBox1->setTitle(Tx(TextKey::Config_Form_GroupBox));
    cbOpenURL->setText(WithColon(TextKey::Config_Form_CBOpenURL));
    rb1->setText(Tx(TextKey::Config_Form_RBtn1));
    rb2->setText(Tx(TextKey::Config_Form_RBtn2));
    cbCertDay->setText(WithColon(TextKey::Config_Form_CBCertday));
    Label1->setText(Tx(TextKey::Config_Form_Lable));
    btnSave->setText(Tx(TextKey::Config_Form_btnSave));
    Button1->setText(Tx(TextKey::C_Btn_Cancel));
    Label2->setText(Tx(TextKey::Config_Form_Language));
    cbDefaultPIN->setText(Tx(TextKey::Config_Form_DefaultPIN));

    Describe(this, windowTitle());
    for (QWidget *w : std::initializer_list<QWidget *>{GroupBox1, cbOpenURL, rb1, rb2, cbCertDay, Label1,
                                                       btnSave, Button1, Label2, cbDefaultPIN}) {
        // The group box carries its caption in "title", the other widgets in this list in "text".
        // The captions must already be set, since they are read back here.
        const auto *text = w->metaObject()->indexOfProperty("text") >= 0 ? "text" : "title";
        Describe(w, w->property(text).toString());
    }
    // These three show a value instead of a caption, so their names come from the texts beside
    // them.
    Describe(edtURL, Tx(TextKey::Config_Form_CBOpenURL));
    Describe(edtCertDay, Tx(TextKey::Config_Form_Lable));
    Describe(cbLanguageID, Tx(TextKey::Config_Form_Language));
}

void TProjectConfigForm::showEvent(QShowEvent *event)
{
    // Font and captions decide the dialog's size, so they are set before it is centred.
    ApplyTexts();
    QDialog::showEvent(event);
    CentreOnScreen(this);
}

// Disabling a control does not reset it: with cbCertDay unticked and 30 in the field, CopyTo
// stores CertTips 0 and CertDay 30.
void TProjectConfigForm::UpdateEnabled()
{
    const bool url = cbOpenURL->isChecked();
    edtURL->setEnabled(url);
    rb1->setEnabled(url);
    rb2->setEnabled(url);
    edtCertDay->setEnabled(cbCertDay->isChecked());
}

void TProjectConfigForm::OnSave()
{
    if (cbOpenURL->isChecked()) {
        // An address of blanks only passes here and is stored empty (trimmed when copied).
        if (edtURL->text().isEmpty()) {
            ShowInformation(this, Tx(TextKey::S_URLNull));
            edtURL->setFocus();
            return;
        }
    } else {
        // CopyTo reads the address whatever the box says, so clearing it here is what makes the
        // stored URL empty when opening is off.
        edtURL->clear();
    }
    accept();
}

} // namespace monitor
