/*
 * Enrols one finger: EnrollFingerInit begins it, then EnrollFinger is polled while the progress
 * bar follows the capture count. btnRun starts the same sequence again, and result_ keeps the
 * status that ended the latest run. Success closes the dialog, a failed capture leaves it open for
 * another try, and other failures start the countdown.
 */
#include "FingerInputfrm.h"

#include "FingerLogic.h"
#include "InterfaceTexts.h"
#include "common/ui/WaitWithMessages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace manager {

// A capturesNeeded of zero or less becomes 3, so that the progress bar and SetFingerMode get a
// usable number.
TFingerInputForm::TFingerInputForm(FingerSensorApi &sensor, const TFingerPictures &pictures,
                                   HAPPLICATION application, ULONG userType, int finger, int capturesNeeded,
                                   QWidget *parent)
    : TFingerDialog(sensor, pictures, application, userType, parent), finger_(finger),
      captures_(capturesNeeded > 0 ? capturesNeeded : 3)
{
    setObjectName(QStringLiteral("FingerInputForm"));
    resize(411, 263);
    auto *layout = new QVBoxLayout(this);
    Label1 = MakeInfoLine(this);
    layout->addWidget(Label1);
    layout->addWidget(MakePicture(this, QSize(100, 100)), 0, Qt::AlignHCenter);
    PB = MakeProgressBar(this, captures_);
    PB->setValue(0);
    layout->addWidget(PB);
    layout->addWidget(MakeStatusLine(this));
    btnRun = MakeButton("btnRun", this);
    btnCancel = MakeButton("btnCancel", this);
    layout->addLayout(ButtonRow({btnRun, btnCancel}));
    connect(btnRun, &QPushButton::clicked, this, &TFingerInputForm::Run);
    connect(btnCancel, &QPushButton::clicked, this, &TFingerInputForm::reject);

    // Texts are taken when the dialog opens; the buttons wait for the first run.
    Label1->setText(Tx(TextKey::F_Input_Info2));
    LMsg->setText(Tx(TextKey::F_Input_Info1));
    btnRun->setText(Tx(TextKey::F_Input_Reset));
    btnCancel->setText(Tx(TextKey::P_Btn_Close));
    btnRun->setEnabled(false);
    btnCancel->setEnabled(false);
    ShowPicture(Picture::Animated);
}

void TFingerInputForm::Run()
{
    // A countdown started by an earlier run must not go on during this one.
    TClose->stop();
    SetCountdown(5);
    btnCancel->setText(Tx(TextKey::P_Btn_Close));
    SetStatus(Tx(TextKey::F_Input_Info1), Tone::Progress);
    ShowPicture(Picture::Animated);
    sensor_.SetFingerMode(0, static_cast<ULONG>(captures_)); // status ignored

    const ULONG init = sensor_.EnrollFingerInit(app_, userType_, static_cast<ULONG>(finger_));
    if (init != SAR_OK) {
        // Kept even though no capture took place, because the opener learns the reason from
        // Result().
        result_ = init;
        const QString text = init == SAR_USER_NOT_LOGGED_IN       ? Tx(TextKey::P_SAR_USER_NOT_LOGGED_IN)
                             : init == SAR_APPLICATION_NOT_EXISTS ? Tx(TextKey::P_SAR_APPLICATION_NOT_EXISTS)
                                                                  : FormatError(init);
        SetStatus(text, Tone::Failure);
        ShowPicture(Picture::Error);
        StartCountdown();
        btnCancel->setEnabled(true);
        return;
    }

    btnRun->setEnabled(false);
    btnCancel->setEnabled(false);
    PB->setValue(0);
    ULONG last = 0;
    result_ = Poll([&] {
        // Starts from the last known count, so a call that leaves the count untouched is not taken
        // for a new capture.
        ULONG count = last;
        const ULONG status = sensor_.EnrollFinger(app_, userType_, static_cast<ULONG>(finger_), &count);
        if (count > last) {
            // The bar moves one step for each growth of the count, whatever its size: a jump from
            // 1 to 3 is still one step. The limit keeps further captures from passing the end.
            PB->setValue(std::min(PB->value() + 1, PB->maximum()));
            last = count;
        }
        return status;
    });
    // result_ is already set here, so Result() is valid on this way out too.
    if (CloseIfRequested())
        return;

    // The bar is filled after failures as well. repaint draws it at once instead of at the next
    // pass of the event loop, before the switch can close the dialog.
    PB->setValue(PB->maximum());
    PB->repaint();
    WaitWithMessages(200);

    switch (result_) {
    case SAR_OK:
        SetStatus(Tx(TextKey::F_Input_OK), Tone::Progress);
        ShowPicture(Picture::Ok);
        accept();
        return;
    case SAR_FINGER_CAPTURE_FAILED:
        // The user may start again at once: no countdown.
        SetStatus(Tx(TextKey::F_Input_Error), Tone::Failure);
        ShowPicture(Picture::Error);
        btnRun->setEnabled(true);
        btnCancel->setEnabled(true);
        return;
    case SAR_FINGER_ALREADY_ENROLLED:
        SetStatus(Tx(TextKey::F_Input_Exist), Tone::Failure);
        break;
    default:
        SetStatus(FormatError(result_), Tone::Failure);
        break;
    }
    // Reached by the cases that break. btnRun stays disabled from the start of the polling, so
    // only btnCancel is offered while the countdown runs.
    ShowPicture(Picture::Error);
    StartCountdown();
    btnCancel->setEnabled(true);
}

} // namespace manager
