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
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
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
    edtUnlockCode->setTabChangesFocus(true);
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
    // The request field grows to show the whole code it is given.
    connect(edtRequestStr, &QLineEdit::textChanged, this, &TRemoteUnlockPage::FitFields);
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
    FitFields();
}

void TRemoteUnlockPage::FitFields()
{
    // Sized in lines and characters of the current font: the response box four to eight lines
    // high and wide enough for a response, the request field as wide as the request it shows.
    const QFontMetrics metrics(edtUnlockCode->font());
    const int frame =
        2 * edtUnlockCode->frameWidth() + 2 * static_cast<int>(edtUnlockCode->document()->documentMargin());
    edtUnlockCode->setMinimumHeight(4 * metrics.lineSpacing() + frame);
    edtUnlockCode->setMaximumHeight(8 * metrics.lineSpacing() + frame);
    edtUnlockCode->setMinimumWidth(24 * metrics.averageCharWidth() + frame);
    const QFontMetrics request(edtRequestStr->font());
    const int text =
        std::max(request.horizontalAdvance(edtRequestStr->text()), 24 * request.averageCharWidth());
    // The style's frame and margins around the text, as the line edit's own size hint adds them,
    // and a character's room so that the last one never touches the frame.
    QStyleOptionFrame option;
    option.initFrom(edtRequestStr);
    option.lineWidth =
        edtRequestStr->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edtRequestStr);
    const QMargins margins = edtRequestStr->textMargins() + edtRequestStr->contentsMargins();
    const QSize content(text + margins.left() + margins.right() + 4 + request.averageCharWidth(),
                        request.height());
    edtRequestStr->setMinimumWidth(
        edtRequestStr->style()
            ->sizeFromContents(QStyle::CT_LineEdit, &option, content, edtRequestStr)
            .width());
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
