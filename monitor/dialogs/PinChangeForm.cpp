#include "UPinSetForm.h"
#include "common/ui/InterfaceFont.h"

#include "DialogSupport.h"
#include "common/gateway/SecurePin.h"
#include "common/texts/InterfaceTexts.h"
#include "common/ui/MessageBoxes.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace monitor {

namespace {

constexpr int kWidth = 380;
constexpr int kHeight = 230;
constexpr int kPromptHeight = 180;
constexpr int kQuestionWidthLimit = 280;
constexpr int kQuestionMargin = 100;

// PIN edits show every character as '*'.
class StarEchoStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QLineEdit *PinEdit(const char *name, QWidget *parent, QStyle *style)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setEchoMode(QLineEdit::Password);
    edit->setMaxLength(TUPinSetForm::PinMaxChars);
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    edit->setStyle(style);
    return edit;
}

QLabel *NamedLabel(const char *name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

QPushButton *NamedButton(const char *name, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

// Overwrites what a line edit holds, then empties it.
void WipeEdit(QLineEdit *edit)
{
    QString text = edit->text();
    edit->setText(QString(text.size(), QLatin1Char(' ')));
    edit->clear();
    WipeText(text);
}

bool IsEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

TUPinSetForm::TUPinSetForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TUPinSetForm"));
    // Fixed border, only a close button, and above other windows.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);
    setAccessibleName(QStringLiteral("TUPinSetForm"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(11, 8, 11, 8);
    BuildChangeControls();
    BuildPromptControls();
    layout->addWidget(RzGroupBox1);
    layout->addWidget(Panel2);
}

TUPinSetForm::~TUPinSetForm()
{
    WipePinFields();
}

void TUPinSetForm::BuildChangeControls()
{
    auto *style = new StarEchoStyle;
    style->setParent(this);

    RzGroupBox1 = new QGroupBox(this);
    RzGroupBox1->setObjectName(QStringLiteral("RzGroupBox1"));
    RzGroupBox1->setAccessibleName(QStringLiteral("RzGroupBox1"));
    auto *grid = new QGridLayout(RzGroupBox1);
    Label1 = NamedLabel("Label1", RzGroupBox1);
    Label2 = NamedLabel("Label2", RzGroupBox1);
    Label3 = NamedLabel("Label3", RzGroupBox1);
    Label4 = NamedLabel("Label4", RzGroupBox1);
    Label5 = NamedLabel("Label5", RzGroupBox1);
    Label6 = NamedLabel("Label6", RzGroupBox1);
    edtUPin = PinEdit("edtUPin", RzGroupBox1, style);
    edtNewUPin1 = PinEdit("edtNewUPin1", RzGroupBox1, style);
    edtNewUPin2 = PinEdit("edtNewUPin2", RzGroupBox1, style);
    QLabel *names[] = {Label1, Label2, Label3};
    QLabel *lengths[] = {Label4, Label5, Label6};
    QLineEdit *edits[] = {edtUPin, edtNewUPin1, edtNewUPin2};
    for (int row = 0; row < 3; ++row) {
        names[row]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        names[row]->setBuddy(edits[row]);
        lengths[row]->setMinimumWidth(24);
        lengths[row]->setAccessibleName(lengths[row]->objectName());
        grid->addWidget(names[row], row, 0);
        grid->addWidget(edits[row], row, 1);
        grid->addWidget(lengths[row], row, 2);
        connect(edits[row], &QLineEdit::textChanged, this, [this, edit = edits[row]] {
            UpdateLengthLabel(edit, true);
            UpdateOkEnabled();
        });
        edits[row]->installEventFilter(this);
    }
    grid->setColumnStretch(1, 1);

    btnOK = NamedButton("btnOK", RzGroupBox1);
    btnNO = NamedButton("btnNO", RzGroupBox1);
    for (QPushButton *b : {btnOK, btnNO}) {
        // Enter moves on like Tab here; it never presses a button by itself.
        b->setAutoDefault(false);
        b->installEventFilter(this);
    }
    btnOK->setEnabled(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnNO);
    grid->addLayout(buttons, 3, 0, 1, 3);
    connect(btnOK, &QPushButton::clicked, this, &TUPinSetForm::OnConfirm);
    connect(btnNO, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(edtUPin, edtNewUPin1);
    setTabOrder(edtNewUPin1, edtNewUPin2);
    setTabOrder(edtNewUPin2, btnOK);
    setTabOrder(btnOK, btnNO);
}

void TUPinSetForm::BuildPromptControls()
{
    Panel2 = new QFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setAccessibleName(QStringLiteral("Panel2"));
    auto *outer = new QVBoxLayout(Panel2);
    outer->setContentsMargins(0, 0, 0, 0);

    Panel1 = new QFrame(Panel2);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setAccessibleName(QStringLiteral("Panel1"));
    Panel1->setAutoFillBackground(true);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    Panel1->setPalette(white);
    auto *top = new QHBoxLayout(Panel1);
    top->setContentsMargins(16, 16, 16, 16);
    Image1 = NamedLabel("Image1", Panel1);
    Image1->setFixedSize(48, 48);
    Image1->setAlignment(Qt::AlignCenter);
    lblQuestion = NamedLabel("lblQuestion", Panel1);
    lblQuestion->setWordWrap(false);
    top->addWidget(Image1, 0, Qt::AlignVCenter);
    top->addSpacing(12);
    top->addWidget(lblQuestion, 1, Qt::AlignVCenter);
    outer->addWidget(Panel1, 1);

    cbDefaultPIN = new QCheckBox(Panel2);
    cbDefaultPIN->setObjectName(QStringLiteral("cbDefaultPIN"));
    btn1 = NamedButton("btn1", Panel2);
    btn2 = NamedButton("btn2", Panel2);
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(16, 8, 16, 8);
    bottom->addWidget(cbDefaultPIN);
    bottom->addStretch(1);
    bottom->addWidget(btn1);
    bottom->addWidget(btn2);
    outer->addLayout(bottom);
    connect(btn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(btn2, &QPushButton::clicked, this, &QDialog::reject);
}

bool TUPinSetForm::DefaultPinChecked() const
{
    return cbDefaultPIN->isChecked();
}

void TUPinSetForm::SetDefaultPinChecked(bool checked)
{
    cbDefaultPIN->setChecked(checked);
}

void TUPinSetForm::TakePins(SecurePin &oldPin, SecurePin &newPin)
{
    QString oldText = edtUPin->text();
    QString newText = edtNewUPin1->text();
    oldPin.Set(oldText);
    newPin.Set(newText);
    // The edits let go of their texts first, so that the copies here hold the last references
    // and overwriting them overwrites the edits' own buffers.
    WipePinFields();
    WipeText(oldText);
    WipeText(newText);
}

void TUPinSetForm::WipePinFields()
{
    for (QLineEdit *edit : {edtUPin, edtNewUPin1, edtNewUPin2}) {
        if (edit)
            WipeEdit(edit);
    }
}

bool TUPinSetForm::HasUnsupportedCharacters(const QString &pin)
{
    for (const QChar c : pin) {
        if (c.unicode() <= 0x20 || c.unicode() > 0x7E)
            return true;
    }
    return false;
}

void TUPinSetForm::ApplyTexts()
{
    setFont(InterfaceFont());
    setWindowTitle(Tx(TextKey::Main_Form_btn_SetUPIN));
    Label1->setText(Tx(TextKey::UPINSet_Form_OldPIN));
    Label2->setText(Tx(TextKey::UPINSet_Form_NewPIN1));
    Label3->setText(Tx(TextKey::UPINSet_Form_NewPIN2));
    btnOK->setText(Tx(TextKey::C_Btn_Confirm));
    btnNO->setText(Tx(TextKey::C_Btn_Cancel));
    const std::pair<QWidget *, TextKey> named[] = {
        {edtUPin, TextKey::UPINSet_Form_OldPIN},
        {edtNewUPin1, TextKey::UPINSet_Form_NewPIN1},
        {edtNewUPin2, TextKey::UPINSet_Form_NewPIN2},
        {Label1, TextKey::UPINSet_Form_OldPIN},
        {Label2, TextKey::UPINSet_Form_NewPIN1},
        {Label3, TextKey::UPINSet_Form_NewPIN2},
        {btnOK, TextKey::C_Btn_Confirm},
        {btnNO, TextKey::C_Btn_Cancel},
        {btn1, TextKey::Btn_Yes},
        {btn2, TextKey::Btn_No},
        {lblQuestion, TextKey::K_DefaultUPINInfo},
        {cbDefaultPIN, TextKey::P_DefaultPIN_Info},
    };
    for (const auto &[widget, key] : named)
        widget->setAccessibleName(Tx(key).trimmed().isEmpty() ? widget->objectName() : Tx(key));
    Image1->setAccessibleName(QStringLiteral("Image1"));

    if (!IsPromptMode()) {
        RzGroupBox1->show();
        Panel2->hide();
        layout()->setContentsMargins(11, 8, 11, 8);
        setFixedSize(kWidth, kHeight);
        return;
    }
    RzGroupBox1->hide();
    Panel2->show();
    layout()->setContentsMargins(0, 0, 0, 0);
    setWindowTitle(Tx(TextKey::P_MSGTitle));
    btn1->setText(Tx(TextKey::Btn_Yes));
    btn2->setText(Tx(TextKey::Btn_No));
    lblQuestion->setText(Tx(TextKey::K_DefaultUPINInfo));
    cbDefaultPIN->setText(Tx(TextKey::P_DefaultPIN_Info));
    const int questionWidth = lblQuestion->sizeHint().width();
    const int width = questionWidth > kQuestionWidthLimit ? questionWidth + kQuestionMargin : kWidth;
    setFixedSize(width, kPromptHeight);
    const int icon = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    Image1->setPixmap(style()
                          ->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this)
                          .pixmap(qMax(icon, 48), qMax(icon, 48)));
    btn1->setFocus();
}

void TUPinSetForm::showEvent(QShowEvent *event)
{
    ApplyTexts();
    QDialog::showEvent(event);
    CentreOnScreen(this);
    if (!IsPromptMode())
        edtUPin->setFocus();
}

void TUPinSetForm::UpdateLengthLabel(QLineEdit *edit, bool focused)
{
    QLabel *label = edit == edtUPin ? Label4 : edit == edtNewUPin1 ? Label5 : Label6;
    label->setText(focused ? QString::number(edit->text().size()) : QString());
}

void TUPinSetForm::UpdateOkEnabled()
{
    btnOK->setEnabled(edtUPin->text().size() >= PinMinChars && edtNewUPin1->text().size() >= PinMinChars &&
                      edtNewUPin2->text().size() >= PinMinChars);
}

bool TUPinSetForm::eventFilter(QObject *watched, QEvent *event)
{
    auto *edit = qobject_cast<QLineEdit *>(watched);
    if (edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        UpdateLengthLabel(edit, event->type() == QEvent::FocusIn);
        UpdateOkEnabled();
    }
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (watched == edtNewUPin2) {
        if (!IsEnter(key))
            return false;
        if (edtUPin->text().size() >= PinMinChars && edtNewUPin1->text().size() >= PinMinChars)
            OnConfirm();
        return true;
    }
    if (IsEnter(key) || key == Qt::Key_Down) {
        focusNextChild();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TUPinSetForm::OnConfirm()
{
    const QString newPin1 = edtNewUPin1->text();
    const QString newPin2 = edtNewUPin2->text();
    if (newPin1 != newPin2) {
        ShowMessage(this, QMessageBox::Question, Tx(TextKey::S_PIN_equal), QMessageBox::Ok);
        return;
    }
    if (newPin1.size() < minPinLength_ || newPin1.size() > maxPinLength_) {
        ShowInformation(
            this,
            QStringLiteral("%1(%2--%3)").arg(Tx(TextKey::UPIN_E2)).arg(minPinLength_).arg(maxPinLength_));
        return;
    }
    if (HasUnsupportedCharacters(newPin1)) {
        ShowInformation(this, Tx(TextKey::K_Len_Error) +
                                  QStringLiteral("\n0-9 A-Z a-z !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"));
        return;
    }
    accept();
}

} // namespace monitor
