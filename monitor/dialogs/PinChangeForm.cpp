#include "PinChangeForm.h"

#include "DialogSupport.h"
#include "common/gateway/PinWording.h"
#include "common/gateway/SecurePin.h"
#include "common/texts/InterfaceTexts.h"
#include "common/texts/ProgramTexts.h"
#include "common/ui/MessageBoxes.h"
#include "common/ui/PinEdit.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace monitor {

namespace {

PinEdit *NamedPinEdit(const char *name, QWidget *parent)
{
    auto *edit = new PinEdit(parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

bool IsEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

TPinChangeForm::TPinChangeForm(QWidget *parent) : TUPinSetForm(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(11, 8, 11, 8);

    RzGroupBox1 = new QGroupBox(this);
    RzGroupBox1->setObjectName(QStringLiteral("RzGroupBox1"));
    auto *grid = new QGridLayout(RzGroupBox1);
    Label1 = NamedLabel("Label1", RzGroupBox1);
    Label2 = NamedLabel("Label2", RzGroupBox1);
    Label3 = NamedLabel("Label3", RzGroupBox1);
    Label4 = NamedLabel("Label4", RzGroupBox1);
    Label5 = NamedLabel("Label5", RzGroupBox1);
    Label6 = NamedLabel("Label6", RzGroupBox1);
    edtUPin = NamedPinEdit("edtUPin", RzGroupBox1);
    edtNewUPin1 = NamedPinEdit("edtNewUPin1", RzGroupBox1);
    edtNewUPin2 = NamedPinEdit("edtNewUPin2", RzGroupBox1);
    QLabel *names[] = {Label1, Label2, Label3};
    QLabel *lengths[] = {Label4, Label5, Label6};
    PinEdit *edits[] = {edtUPin, edtNewUPin1, edtNewUPin2};
    for (int row = 0; row < 3; ++row) {
        names[row]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Each edit's label and its length label are its buddies: the label's mnemonic moves the
        // focus to it, and assistive technology relates both to it.
        names[row]->setBuddy(edits[row]);
        lengths[row]->setBuddy(edits[row]);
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
    // Marked as the dialog's default; Enter in the last edit confirms (the edits' and buttons'
    // own Enter handling below decides, never the dialog).
    btnOK->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnNO);
    grid->addLayout(buttons, 3, 0, 1, 3);
    connect(btnOK, &QPushButton::clicked, this, &TPinChangeForm::OnConfirm);
    connect(btnNO, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(edtUPin, edtNewUPin1);
    setTabOrder(edtNewUPin1, edtNewUPin2);
    setTabOrder(edtNewUPin2, btnOK);
    setTabOrder(btnOK, btnNO);
    layout->addWidget(RzGroupBox1);
}

TPinChangeForm::~TPinChangeForm()
{
    WipePinFields();
}

void TPinChangeForm::TakePins(SecurePin &oldPin, SecurePin &newPin)
{
    oldPin.Assign(edtUPin->Pin());
    newPin.Assign(edtNewUPin1->Pin());
    WipePinFields();
}

void TPinChangeForm::WipePinFields()
{
    for (PinEdit *edit : {edtUPin, edtNewUPin1, edtNewUPin2}) {
        if (edit)
            edit->Wipe();
    }
}

void TPinChangeForm::ApplyTexts()
{
    TUPinSetForm::ApplyTexts();
    setWindowTitle(Tx(TextKey::Main_Form_btn_SetUPIN));
    Label1->setText(Tx(TextKey::UPINSet_Form_OldPIN));
    Label2->setText(Tx(TextKey::UPINSet_Form_NewPIN1));
    Label3->setText(Tx(TextKey::UPINSet_Form_NewPIN2));
    btnOK->setText(Tx(TextKey::C_Btn_Confirm));
    btnNO->setText(Tx(TextKey::C_Btn_Cancel));
    // Read aloud as shown: each edit by its label, the group by the dialog's caption (it has no
    // title of its own), the buttons by their texts.
    const std::pair<QWidget *, TextKey> named[] = {
        {edtUPin, TextKey::UPINSet_Form_OldPIN},
        {edtNewUPin1, TextKey::UPINSet_Form_NewPIN1},
        {edtNewUPin2, TextKey::UPINSet_Form_NewPIN2},
        {Label1, TextKey::UPINSet_Form_OldPIN},
        {Label2, TextKey::UPINSet_Form_NewPIN1},
        {Label3, TextKey::UPINSet_Form_NewPIN2},
        {RzGroupBox1, TextKey::Main_Form_btn_SetUPIN},
        {btnOK, TextKey::C_Btn_Confirm},
        {btnNO, TextKey::C_Btn_Cancel},
    };
    for (const auto &[widget, key] : named)
        NameAsShown(widget, key);
    // At the current font the edits show a PIN of the longest length whole, and the length labels
    // two digits.
    const int lengthWidth = qMax(24, fontMetrics().horizontalAdvance(QStringLiteral("00")) + 6);
    const int frame = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edtUPin);
    for (PinEdit *edit : {edtUPin, edtNewUPin1, edtNewUPin2}) {
        const QChar mask(style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit));
        edit->setMinimumWidth(fontMetrics().horizontalAdvance(QString(edit->maxLength(), mask)) + frame + 12);
        LengthLabelOf(edit)->setMinimumWidth(lengthWidth);
        NameLengthLabel(edit);
    }
    FitToContent(QSize(Width, Height));
}

QLabel *TPinChangeForm::LengthLabelOf(PinEdit *edit) const
{
    return edit == edtUPin ? Label4 : edit == edtNewUPin1 ? Label5 : Label6;
}

void TPinChangeForm::NameLengthLabel(PinEdit *edit)
{
    // Read aloud with its field and the edit's current count, also while the label shows nothing.
    LengthLabelOf(edit)->setAccessibleName(
        Pt(ProgramText::PinCharacterCount).arg(edit->accessibleName()).arg(edit->text().size()));
}

void TPinChangeForm::FocusFirst()
{
    edtUPin->setFocus();
}

void TPinChangeForm::UpdateLengthLabel(PinEdit *edit, bool focused)
{
    LengthLabelOf(edit)->setText(focused ? QString::number(edit->text().size()) : QString());
    NameLengthLabel(edit);
}

void TPinChangeForm::UpdateOkEnabled()
{
    btnOK->setEnabled(PinFieldsFilled(
        DialogFloor(), {edtUPin->text().size(), edtNewUPin1->text().size(), edtNewUPin2->text().size()}));
}

bool TPinChangeForm::eventFilter(QObject *watched, QEvent *event)
{
    auto *edit = qobject_cast<PinEdit *>(watched);
    if (edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        UpdateLengthLabel(edit, event->type() == QEvent::FocusIn);
        UpdateOkEnabled();
    }
    if (event->type() != QEvent::KeyPress)
        return TUPinSetForm::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (watched == edtNewUPin2) {
        if (!IsEnter(key))
            return false;
        if (PinFieldsFilled(DialogFloor(), {edtUPin->text().size(), edtNewUPin1->text().size()}))
            OnConfirm();
        return true;
    }
    if (IsEnter(key) || key == Qt::Key_Down) {
        focusNextChild();
        return true;
    }
    return TUPinSetForm::eventFilter(watched, event);
}

void TPinChangeForm::OnConfirm()
{
    const SecurePin newPin1 = edtNewUPin1->Pin();
    const SecurePin newPin2 = edtNewUPin2->Pin();
    const NewPinFault fault = CheckNewPin(newPin1, newPin2, minPinLength_, maxPinLength_);
    if (fault == NewPinFault::None) {
        accept();
        return;
    }
    const QString text = NewPinRefusalText(fault, Limits());
    // The tray asks about unequal new PINs with the question icon; the other refusals inform.
    if (fault == NewPinFault::Mismatch)
        ShowMessage(this, QMessageBox::Question, text, QMessageBox::Ok);
    else
        ShowInformation(this, text);
}

} // namespace monitor
