/*
 * Lets the user give the current key a new name and keeps the key record in memory in step with
 * the device. Enter loads the stored label into the field, and a change of the text runs
 * UpdateActions, which decides whether the action is enabled. OnSetKeyName writes to the token
 * first and touches the cached record and the host only once the token has accepted the name.
 */
#include "RenamePage.h"

#include "Formatting.h"
#include "common/gateway/TokenGatewayApi.h"

#include <QAction>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cstring>

namespace manager {

TRenamePage::TRenamePage(const TPageContext &context, QWidget *parent) : TPage(context, "TabSheet3", parent)
{
    AcSetKeyName = MakeAction("AcSetKeyName");
    connect(AcSetKeyName, &QAction::triggered, this, &TRenamePage::OnSetKeyName);

    auto *layout = new QVBoxLayout;
    auto *group = new QGroupBox;
    group->setObjectName(QStringLiteral("GroupKeyName"));
    auto *form = new QFormLayout(group);
    form->setContentsMargins(16, 16, 16, 16);
    Label8 = NamedLabel("Label8", group);
    edtKeyName = new QLineEdit(group);
    edtKeyName->setObjectName(QStringLiteral("edtKeyName"));
    // The limit counts UTF-16 units, not bytes, so OnSetKeyName still has to check the encoded
    // length.
    edtKeyName->setMaxLength(31);
    connect(edtKeyName, &QLineEdit::textChanged, this, &TRenamePage::UpdateActions);
    form->addRow(Label8, edtKeyName);
    Label8->setBuddy(edtKeyName);
    // Enter applies the name as the button does.
    connect(edtKeyName, &QLineEdit::returnPressed, AcSetKeyName, &QAction::trigger);
    layout->addWidget(group);
    layout->addLayout(ButtonRow({ActionButton(AcSetKeyName, u'A')}));
    layout->addStretch(1);
    SetContent(layout);
}

void TRenamePage::ApplyTexts()
{
    AcSetKeyName->setText(Tx(TextKey::C_btn_Set));
    Label8->setText(Colon(TextKey::KeyName_Form_Lable));
}

void TRenamePage::UpdateActions()
{
    AcSetKeyName->setEnabled(Keys().Current() && !edtKeyName->text().isEmpty());
}

void TRenamePage::Enter()
{
    if (const TKeyRecord *key = Keys().Current())
        edtKeyName->setText(Utf8Field(key->info.label, sizeof(key->info.label)).trimmed());
}

void TRenamePage::OnSetKeyName()
{
    if (!Keys().Current())
        return;
    // Renaming refuses a locked key; it does not ask whether the key is initialised.
    if (!KeyReadyForPin(false))
        return;
    const QString name = edtKeyName->text().trimmed();
    const QByteArray utf8 = name.toUtf8();
    // Text within the field's limit can still be too long in UTF-8: ten three-byte characters make
    // 30 bytes and pass, eleven make 33 and are refused.
    if (utf8.size() >= 32) {
        edtKeyName->setFocus();
        ShowMessage(Tx(TextKey::K_Len_Error));
        return;
    }
    const int keyIndex = Keys().CurrentIndex();
    // Fetched only after KeyReadyForPin, so no key pointer is held across that call.
    TKeyRecord *key = Keys().Current();
    if (!key)
        return;
    const int32_t rtn = Gateway().token_set_label(key->slot, name);
    if (rtn != 0) {
        ShowMessage(Tx(TextKey::K_Set_No));
        return;
    }
    TKeyInfo &info = key->info;
    // Clearing first removes the tail of a longer old name and leaves a zero after the at most 31
    // bytes copied.
    memset(info.label, 0, 64);
    memcpy(info.label, utf8.constData(), static_cast<size_t>(utf8.size()));
    Host().KeyRenamed(keyIndex, name);
    ShowMessage(Tx(TextKey::K_Set_Yes));
}

} // namespace manager
