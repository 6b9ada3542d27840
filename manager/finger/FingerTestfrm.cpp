/*
 * Tests which enrolled finger is on the sensor and marks it on the hands. Run puts back the page's
 * pictures and then calls Test, which begins with VerifyFingerInit, polls TestFinger and shows the
 * outcome. If the beginning fails, the dialog closes after a message; otherwise it stays open and
 * btnTest can repeat the test.
 */
#include "FingerTestfrm.h"

#include "FingerHand.h"
#include "FingerLogic.h"
#include "InterfaceTexts.h"
#include "common/ui/MessageBoxes.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace manager {

TFingerTestForm::TFingerTestForm(FingerSensorApi &sensor, const TFingerPictures &pictures,
                                 HAPPLICATION application, ULONG userType,
                                 const std::array<QPixmap, 10> &fingerPictures, QWidget *parent)
    : TFingerDialog(sensor, pictures, application, userType, parent), fingerPictures_(fingerPictures)
{
    setObjectName(QStringLiteral("FingerTestForm"));
    resize(420, 379);
    auto *layout = new QVBoxLayout(this);
    Label1 = MakeInfoLine(this);
    layout->addWidget(Label1);
    hand_ = new TFingerHand(this);
    hand_->setObjectName(QStringLiteral("ImgHand"));
    hand_->SetHandPicture(pictures.hand);
    layout->addWidget(hand_, 0, Qt::AlignHCenter);
    layout->addWidget(MakeStatusLine(this));
    btnTest = MakeButton("btnTest", this);
    btnCancel = MakeButton("btnCancel", this);
    layout->addLayout(ButtonRow({btnTest, btnCancel}));
    // Connected to Run and not to Test, so that each repeat first clears the mark of the previous
    // one.
    connect(btnTest, &QPushButton::clicked, this, &TFingerTestForm::Run);
    connect(btnCancel, &QPushButton::clicked, this, &TFingerTestForm::reject);

    Label1->setText(Tx(TextKey::F_Test_Info1));
    LMsg->setText(Tx(TextKey::F_Test_Info2));
    btnTest->setText(Tx(TextKey::F_Test_Reset));
    btnCancel->setText(Tx(TextKey::P_Btn_Close));
    btnTest->setEnabled(false);
    btnCancel->setEnabled(false);
    for (int tag = 1; tag <= 10; ++tag)
        hand_->SetFingerPicture(tag, fingerPictures_[static_cast<size_t>(tag - 1)]);
}

void TFingerTestForm::Run()
{
    // The recognised picture is put only on the hand's button, never into fingerPictures_, so this
    // loop brings back the state the dialog was opened with.
    for (int tag = 1; tag <= 10; ++tag)
        hand_->SetFingerPicture(tag, fingerPictures_[static_cast<size_t>(tag - 1)]);
    Test();
}

void TFingerTestForm::Test()
{
    const ULONG init = sensor_.VerifyFingerInit(app_, userType_);
    if (init != SAR_OK) {
        ShowInformation(this, init == SAR_PIN_LOCKED            ? Tx(TextKey::P_SAR_PIN_LOCKED)
                              : init == SAR_FINGER_NOT_ENROLLED ? Tx(TextKey::P_SAR_FINGER_NOT_EXIST)
                                                                : FormatError(init));
        // The qualified name calls QDialog's own reject directly, passing by any override in a
        // class derived from it.
        QDialog::reject();
        return;
    }
    SetStatus(Tx(TextKey::F_Wait_Info), Tone::Progress);
    btnTest->setEnabled(false);
    btnCancel->setEnabled(false);
    // Stays 0, which is no finger, unless TestFinger writes a number. The lambda holds it by
    // reference, so it must live until Poll has returned.
    ULONG finger = 0;
    const ULONG status = Poll([&] { return sensor_.TestFinger(app_, userType_, &finger); });
    // When the dialog is closing, the outcome is not shown and the buttons stay disabled.
    if (CloseIfRequested())
        return;
    switch (status) {
    case SAR_OK:
        SetStatus(Tx(TextKey::F_Test_OK), Tone::Progress);
        // Tested while still a ULONG, before the cast to int, so a large value cannot turn into a
        // valid tag.
        if (finger >= 1 && finger <= 10)
            hand_->SetFingerPicture(static_cast<int>(finger), pictures_.recognised);
        break;
    case SAR_FINGER_CAPTURE_FAILED:
        SetStatus(Tx(TextKey::F_Test_Error), Tone::Failure);
        break;
    case SAR_FINGER_ALREADY_ENROLLED:
        SetStatus(Tx(TextKey::P_SAR_FINGER_EXIST), Tone::Failure);
        break;
    case SAR_FINGER_NOT_ENROLLED:
        SetStatus(Tx(TextKey::P_SAR_FINGER_NOT_EXIST), Tone::Failure);
        break;
    default:
        SetStatus(FormatError(status), Tone::Failure);
        break;
    }
    // Reached after every polled outcome, success included. No countdown is started here, so the
    // user decides between another test and closing.
    btnTest->setEnabled(true);
    btnCancel->setEnabled(true);
}

} // namespace manager
