#include "LoginPage.h"

#include "Formatting.h"
#include "ManagerSkfApi.h"
#include "common/gateway/PinResult.h"
#include "common/gateway/PinWording.h"
#include "common/gateway/TokenGatewayApi.h"
#include "common/ui/PinEdit.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace manager {

TLoginPage::TLoginPage(const TPageContext &context, QWidget *parent) : TPage(context, "TabSheet4", parent)
{
    AcLogin = MakeAction("AcLogin");
    AcCancel = MakeAction("AcCancel");
    AcFingerlogon = MakeAction("AcFingerlogon");
    // Run and enabled by the fingerprint page; shown after a search finds a key with a sensor.
    AcFingerlogon->setEnabled(false);
    AcFingerlogon->setVisible(false);
    connect(AcLogin, &QAction::triggered, this, &TLoginPage::OnLogin);
    connect(AcCancel, &QAction::triggered, this, &TLoginPage::OnCancel);

    auto *layout = new QVBoxLayout;
    auto *group = new QGroupBox;
    group->setObjectName(QStringLiteral("GroupLogin"));
    auto *grid = new QGridLayout(group);
    grid->setContentsMargins(16, 20, 16, 20);
    grid->setVerticalSpacing(14);
    Label14 = NamedLabel("Label14", group);
    Lkeyname = NamedLabel("Lkeyname", group);
    Lkeyname->setTextFormat(Qt::PlainText);
    RzLabel1 = NamedLabel("RzLabel1", group);
    edtUPIN = PinEdit("edtUPIN", group);
    edtUPIN->installEventFilter(this);
    Label10 = NamedLabel("Label10", group);
    Label10->setMinimumWidth(24);
    grid->addWidget(Label14, 0, 0);
    grid->addWidget(Lkeyname, 0, 1, 1, 2);
    grid->addWidget(RzLabel1, 1, 0);
    grid->addWidget(edtUPIN, 1, 1);
    grid->addWidget(Label10, 1, 2);
    grid->setColumnStretch(1, 1);
    RzLabel1->setBuddy(edtUPIN);
    connect(edtUPIN, &QLineEdit::textChanged, this, [this](const QString &text) {
        Label10->setText(QString::number(text.length()));
        UpdateActions();
    });
    // Enter runs the login whether or not the action is enabled.
    connect(edtUPIN, &QLineEdit::returnPressed, this, &TLoginPage::OnLogin);
    layout->addWidget(group);
    layout->addLayout(ButtonRow(
        {ActionButton(AcFingerlogon, u'F'), ActionButton(AcLogin, u'L'), ActionButton(AcCancel, u'C')}));
    layout->addStretch(1);
    SetContent(layout);
    Label10->setText(QString::number(edtUPIN->text().length()));
}

void TLoginPage::ApplyTexts()
{
    AcLogin->setText(Tx(TextKey::Login_Form_btn_OK));
    AcCancel->setText(Tx(TextKey::C_Btn_Cancel));
    AcFingerlogon->setText(Tx(TextKey::F_Logon));
    Label14->setText(Colon(TextKey::Login_Form_label_keyname));
    RzLabel1->setText(Colon(TextKey::Lonin_Form_lable_Key));
}

void TLoginPage::UpdateActions()
{
    const TKeyRecord *key = Keys().Current();
    AcLogin->setEnabled(key && edtUPIN->text().length() >= key->info.minPinLength);
}

void TLoginPage::Enter()
{
    if (const TKeyRecord *key = Keys().Current())
        Lkeyname->setText(Utf8Field(key->info.label, sizeof(key->info.label)));
}

void TLoginPage::FocusPin()
{
    edtUPIN->setFocus(Qt::OtherFocusReason);
}

bool TLoginPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtUPIN && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // The focused field stands out in the palette's highlight with its highlighted text, a
        // pair every theme keeps readable; out of focus it takes the palette's own colours again.
        QPalette pal = edtUPIN->palette();
        const QPalette base = QApplication::palette(edtUPIN);
        const bool focused = event->type() == QEvent::FocusIn;
        pal.setColor(QPalette::Base, base.color(focused ? QPalette::Highlight : QPalette::Base));
        pal.setColor(QPalette::Text, base.color(focused ? QPalette::HighlightedText : QPalette::Text));
        edtUPIN->setPalette(pal);
    }
    return TPage::eventFilter(watched, event);
}

void TLoginPage::OnLogin()
{
    if (!KeyReadyForPin(true))
        return;
    // Read after the check: its message box may have let a search replace the records.
    TKeyRecord *key = Keys().Current();
    if (!key)
        return;
    Gateway().token_logout(key->slot);
    key->loginState = LoginPresent;

    // The PIN's only copy outside the field: used for the login and the SKF check below, and
    // wiped before anything can open a box.
    SecurePin pin = edtUPIN->Pin();
    int32_t retries = 0;
    const int32_t rtn = Gateway().token_login(key->slot, pin, retries);
    if (rtn != 0) {
        pin.Wipe();
        if (IsPinResult(rtn)) {
            ShowMessage(LoginRefusalText(retries));
        } else {
            ShowMessage(WithCode(TextKey::K_GetKeyInfo_Error, rtn));
            Host().ScheduleSearch(2);
        }
        return;
    }

    QApplication::setOverrideCursor(Qt::WaitCursor);
    Gateway().token_reload_all_objects(key->slot);
    key->loginState = LoginUser;
    edtUPIN->Wipe();
    // The SKF check of the same PIN (its result is not shown) runs before the certificate tree,
    // so that the PIN is gone before a box of the tree runs its own message loop.
    if (Keys().FingerCapable())
        SkfLibrary().VerifyUserPin(pin.Data());
    pin.Wipe();
    // The certificate tree may report a failure in a message box, during which a search can
    // replace the records: nothing of the record is used after this point.
    Host().OpenCertificates();
    QApplication::restoreOverrideCursor();
}

void TLoginPage::OnCancel()
{
    edtUPIN->Wipe();
}

} // namespace manager
