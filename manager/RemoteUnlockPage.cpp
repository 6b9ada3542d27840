#include "RemoteUnlockPage.h"

#include <QAction>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace manager {

TRemoteUnlockPage::TRemoteUnlockPage(const TPageContext &context, QWidget *parent)
    : TPage(context, "TabSheet20", parent)
{
    AcRequest = MakeAction("AcRequest");
    AcRemoteUnLock = MakeAction("AcRemoteUnLock");
    // The remote unlock is not part of this window yet.
    AcRequest->setEnabled(false);
    AcRemoteUnLock->setEnabled(false);

    auto *layout = new QVBoxLayout;
    auto *group = new QGroupBox;
    group->setObjectName(QStringLiteral("RzGroupBox8"));
    group->setAccessibleName(QStringLiteral("RzGroupBox8"));
    RzGroupBox8 = group;
    auto *grid = new QGridLayout(group);
    grid->setContentsMargins(16, 20, 16, 20);
    grid->setVerticalSpacing(14);
    Label44 = NamedLabel("Label44", group);
    Label45 = NamedLabel("Label45", group);
    edtRequestStr = new QLineEdit(group);
    edtRequestStr->setObjectName(QStringLiteral("edtRequestStr"));
    edtRequestStr->setAccessibleName(QStringLiteral("edtRequestStr"));
    edtRequestStr->setReadOnly(true);
    edtRequestStr->setEnabled(false);
    edtUnlockCode = new QLineEdit(group);
    edtUnlockCode->setObjectName(QStringLiteral("edtUnlockCode"));
    edtUnlockCode->setAccessibleName(QStringLiteral("edtUnlockCode"));
    grid->addWidget(Label44, 0, 0);
    grid->addWidget(edtRequestStr, 0, 1);
    grid->addWidget(ActionButton(AcRequest), 0, 2);
    grid->addWidget(Label45, 1, 0);
    grid->addWidget(edtUnlockCode, 1, 1);
    grid->addWidget(ActionButton(AcRemoteUnLock), 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addWidget(group);
    layout->addStretch(1);
    SetContent(layout);
}

void TRemoteUnlockPage::ApplyTexts()
{
    AcRequest->setText(Tx(TextKey::P_Gen));
    AcRemoteUnLock->setText(Tx(TextKey::P_Unlock));
    static_cast<QGroupBox *>(RzGroupBox8)->setTitle(Tx(TextKey::P_Remoteunlock));
    Label44->setText(Colon(TextKey::P_Request));
    Label45->setText(Colon(TextKey::P_Resporse));
}

} // namespace manager
