/*
 * Takes one reading of the target finger per Run until five have matched. Step opens a
 * verification, polls the sensor and judges the answer; only a match lowers remaining_ and moves
 * the bar. Run then either starts Trun for another reading or hands the buttons back. showEvent
 * and Restart both begin a new round by resetting the same counter and bar.
 */
#include "Fingerstudyfrm.h"

#include "FingerLogic.h"
#include "InterfaceTexts.h"
#include "common/texts/ProgramTexts.h"
#include "common/ui/MessageBoxes.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace manager {

TFingerStudyForm::TFingerStudyForm(FingerSensorApi &sensor, const TFingerPictures &pictures,
                                   HAPPLICATION application, ULONG userType, int targetFinger,
                                   QWidget *parent)
    : TFingerDialog(sensor, pictures, application, userType, parent), target_(targetFinger)
{
    setObjectName(QStringLiteral("FingerStudyForm"));
    setWindowTitle(Pt(ProgramText::StudyCaption));
    resize(518, 286);
    auto *layout = new QVBoxLayout(this);
    Label1 = MakeInfoLine(this, false);
    Label1->setText(Pt(ProgramText::StudyPrompt));
    layout->addWidget(Label1);
    layout->addWidget(MakePicture(this, QSize(100, 100)), 0, Qt::AlignHCenter);
    PB = MakeProgressBar(this, 5);
    layout->addWidget(PB);
    layout->addWidget(MakeStatusLine(this));
    QFont bold = LMsg->font();
    bold.setBold(true);
    LMsg->setFont(bold);
    LMsg->setText(Pt(ProgramText::StudyAdjust));
    btnTest = MakeButton("btnTest", this);
    btnTest->setText(Pt(ProgramText::StudyRestart));
    btnCancel = MakeButton("btnCancel", this);
    btnCancel->setText(Pt(ProgramText::StudyClose));
    layout->addLayout(ButtonRow({btnTest, btnCancel}));
    connect(btnTest, &QPushButton::clicked, this, &TFingerStudyForm::Restart);
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        btnCancel->setText(Pt(ProgramText::StudyClosing));
        reject();
    });
    ShowPicture(Picture::Animated);
}

// Showing the dialog again starts a fresh round, whatever an earlier one left in the counter and
// the bar.
void TFingerStudyForm::showEvent(QShowEvent *event)
{
    TFingerDialog::showEvent(event);
    remaining_ = 5;
    total_ = 5;
    PB->setMaximum(5);
    PB->setValue(0);
}

void TFingerStudyForm::Run()
{
    Step();
    // A close asked for while Step was polling is honoured here, before Trun could be started for
    // another reading.
    if (CloseIfRequested())
        return;
    if (remaining_ > 0) {
        Trun->start();
    } else {
        btnTest->setEnabled(true);
        btnCancel->setEnabled(true);
        btnTest->setFocus();
    }
}

void TFingerStudyForm::Step()
{
    btnCancel->setEnabled(true);
    const ULONG init = sensor_.VerifyFingerInit(app_, userType_);
    if (init != SAR_OK) {
        // Zero stops Run from starting another reading, which would fail and show the box again.
        // So remaining_ at 0 means the round is over, not that five readings matched.
        remaining_ = 0;
        btnTest->setEnabled(true);
        btnCancel->setEnabled(true);
        ShowInformation(this, init == SAR_PIN_LOCKED            ? Tx(TextKey::P_SAR_PIN_LOCKED)
                              : init == SAR_FINGER_NOT_ENROLLED ? Tx(TextKey::P_SAR_FINGER_NOT_EXIST)
                                                                : FormatError(init));
        return;
    }
    SetStatus(Pt(ProgramText::StudyAdjust), Tone::Progress);
    ShowPicture(Picture::Animated);
    btnTest->setEnabled(false);
    ULONG finger = 0;
    const ULONG status = Poll([&] { return sensor_.TestFinger(app_, userType_, &finger); });
    // The status is not judged once a close was requested; counter, bar and picture stay as they
    // are for Run to finish.
    if (CloseRequested())
        return;

    // A failed reading changes neither remaining_ nor the bar, so it costs no progress and Run
    // asks for the finger again.
    auto fail = [this](const QString &text) {
        SetStatus(text, Tone::Failure);
        ShowPicture(Picture::Error);
    };
    switch (status) {
    case SAR_OK:
        if (static_cast<int>(finger) == target_) {
            --remaining_;
            // The bar shows readings done: after the first match remaining_ is 4 and the bar 5 - 4
            // = 1; after the fifth it is 5 and the text changes to StudyDone.
            PB->setValue(total_ - remaining_);
            SetStatus(remaining_ > 0 ? Pt(ProgramText::StudyStepDone) : Pt(ProgramText::StudyDone),
                      Tone::Progress);
            ShowPicture(Picture::Ok);
        } else {
            fail(Pt(ProgramText::StudyMismatch));
        }
        break;
    case SAR_FINGER_NOT_BOUND:
        fail(Pt(ProgramText::StudyNotBound));
        break;
    case SAR_FINGER_CAPTURE_FAILED:
        fail(Pt(ProgramText::StudyCaptureFailed));
        break;
    case SAR_FINGER_ALREADY_ENROLLED:
        fail(Pt(ProgramText::StudyExists));
        break;
    case SAR_FINGER_NOT_ENROLLED:
        fail(Pt(ProgramText::StudyNotEnrolled));
        break;
    default:
        fail(FormatError(status));
        break;
    }
}

void TFingerStudyForm::Restart()
{
    remaining_ = 5;
    PB->setMaximum(total_);
    PB->setValue(0);
    // The reading is left to the timer, as between two readings, instead of polling inside the
    // click.
    Trun->start();
}

} // namespace manager
