#include "RemoteUnlockPage.h"

#include "ManagerSkfApi.h"
#include "finger/FingerSensor.h"
#include "finger/RemoteUnlock.h"

#include <QAction>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cstring>

namespace manager {

TRemoteUnlockPage::TRemoteUnlockPage(const TPageContext &context, QWidget *parent)
    : TPage(context, "TabSheet20", parent), sensor_(SkfLibrary().Sensor())
{
    AcRequest = MakeAction("AcRequest");
    AcRemoteUnLock = MakeAction("AcRemoteUnLock");
    connect(AcRequest, &QAction::triggered, this, &TRemoteUnlockPage::OnRequest);
    connect(AcRemoteUnLock, &QAction::triggered, this, &TRemoteUnlockPage::OnRemoteUnlock);

    auto *layout = new QVBoxLayout;
    auto *group = new QGroupBox;
    group->setObjectName(QStringLiteral("RzGroupBox8"));
    RzGroupBox8 = group;
    auto *grid = new QGridLayout(group);
    grid->setContentsMargins(16, 20, 16, 20);
    grid->setVerticalSpacing(14);
    Label44 = NamedLabel("Label44", group);
    Label45 = NamedLabel("Label45", group);
    edtRequestStr = new QLineEdit(group);
    edtRequestStr->setObjectName(QStringLiteral("edtRequestStr"));
    edtRequestStr->setReadOnly(true);
    edtRequestStr->setEnabled(false); // greyed; the code is read, not typed
    edtUnlockCode = new QPlainTextEdit(group);
    edtUnlockCode->setObjectName(QStringLiteral("edtUnlockCode"));
    edtUnlockCode->setMinimumHeight(72);
    edtUnlockCode->setMaximumHeight(144);
    edtUnlockCode->setTabChangesFocus(true);
    {
        QPalette pal = edtUnlockCode->palette();
        pal.setColor(QPalette::Base, Qt::white);
        edtUnlockCode->setPalette(pal);
    }
    auto *requestButton = ActionButton(AcRequest, u'G');
    requestButton->setObjectName(QStringLiteral("Button22"));
    auto *unlockButton = ActionButton(AcRemoteUnLock, u'U');
    unlockButton->setObjectName(QStringLiteral("Button23"));
    grid->addWidget(Label44, 0, 0);
    grid->addWidget(edtRequestStr, 0, 1);
    grid->addWidget(requestButton, 0, 2);
    grid->addWidget(Label45, 1, 0, Qt::AlignTop);
    grid->addWidget(edtUnlockCode, 1, 1);
    grid->addWidget(unlockButton, 1, 2, Qt::AlignTop);
    grid->setColumnStretch(1, 1);
    Label44->setBuddy(edtRequestStr);
    Label45->setBuddy(edtUnlockCode);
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

QByteArray TRemoteUnlockPage::CurrentSerial() const
{
    const TKeyRecord *key = Keys().Current();
    if (!key)
        return {};
    return QByteArray(key->info.serialNumber, static_cast<qsizetype>(strnlen(
                                                  key->info.serialNumber, sizeof(key->info.serialNumber))));
}

void TRemoteUnlockPage::OnRequest()
{
    const UnlockRequest request = GenerateUnlockRequest(sensor_, CurrentSerial());
    if (!request.ok) {
        ShowMessage(request.message); // the request field keeps its text
        return;
    }
    edtRequestStr->setText(request.code);
}

void TRemoteUnlockPage::OnRemoteUnlock()
{
    // Whatever the outcome, the key counts as logged out afterwards.
    const QByteArray serial = CurrentSerial();
    if (TKeyRecord *key = Keys().Current())
        key->loginState = LoginPresent;
    ShowMessage(UnblockWithResponse(sensor_, edtUnlockCode->toPlainText(), serial));
}

} // namespace manager
