/*
 * Logs in to a key by finger, running the blocking login on a thread of its own while Run waits.
 * The thread reports through two shared atomics, and Run joins it before it touches the dialog's
 * result or asks the sensor for more. The outcome then picks the text and picture, and the
 * countdown follows unless a close was requested.
 */
#include "FingerVerifyfrm.h"

#include "FingerLogic.h"
#include "InterfaceTexts.h"
#include "common/gateway/TokenGatewayApi.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>

namespace manager {

TFingerVerifyForm::TFingerVerifyForm(FingerSensorApi &sensor, TokenGatewayApi &gateway,
                                     const TFingerPictures &pictures, int keyIndex, HAPPLICATION application,
                                     ULONG userType, QWidget *parent)
    : TFingerDialog(sensor, pictures, application, userType, parent), gateway_(gateway), keyIndex_(keyIndex)
{
    setObjectName(QStringLiteral("FingerVerifyForm"));
    resize(294, 272);
    auto *layout = new QVBoxLayout(this);
    Label1 = MakeInfoLine(this);
    layout->addWidget(Label1);
    layout->addWidget(MakePicture(this, QSize(100, 100)), 0, Qt::AlignHCenter);
    layout->addWidget(MakeStatusLine(this));
    btnCancel = MakeButton("btnCancel", this);
    layout->addLayout(ButtonRow({btnCancel}));
    connect(btnCancel, &QPushButton::clicked, this, &TFingerVerifyForm::reject);

    Label1->setText(Tx(TextKey::F_Verify_Info1));
    LMsg->setText(Tx(TextKey::F_Verify_Info2));
    btnCancel->setText(Tx(TextKey::P_Btn_Close));
    btnCancel->setEnabled(false);
    ShowPicture(Picture::Animated);
}

// Destroying a std::thread that is still joinable ends the program, so a login in progress is
// waited for here, however long it takes.
TFingerVerifyForm::~TFingerVerifyForm()
{
    if (login_.joinable())
        login_.join();
}

void TFingerVerifyForm::Run()
{
    // The login returns once a finger was presented and compared. It runs beside the window so
    // that the animation, repaint and the key's removal keep being handled meanwhile.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<std::atomic<int32_t>>(-1);
    TokenGatewayApi *gateway = &gateway_;
    const int key = keyIndex_;
    // The thread gets copies of the key index and the shared pointers and never touches the form.
    // The gateway is held by plain pointer and must outlive the login.
    login_ = std::thread([gateway, key, done, result] {
        int32_t remaining = 0;
        result->store(gateway->token_login(key, SecurePin(), remaining));
        // Set last: whoever sees done as true also finds the result stored.
        done->store(true);
    });
    WaitUntil([&] { return done->load(); });
    // Needed even after done is true, since login_ stays joinable until joined and a new thread
    // could not be assigned to it.
    login_.join();
    result_ = result->load();

    if (result_ == 0) {
        SetStatus(Tx(TextKey::F_Test_OK), Tone::Progress);
        ShowPicture(Picture::Ok);
        SetCountdown(0);
    } else if (static_cast<ULONG>(result_) == SAR_FINGER_CAPTURE_FAILED) {
        SetStatus(Tx(TextKey::F_Test_Error), Tone::Failure);
        ShowPicture(Picture::Error);
    } else {
        TSkfFingerInfo info;
        // Asked only after the join, so this method's sensor call does not overlap with its login.
        const ULONG status = sensor_.GetFingerInfo(app_, userType_, info);
        // A key that no longer answers (pulled out) has no retry count to show: its failure is
        // shown instead of a made-up count.
        SetStatus(status == SAR_OK ? FormatDecimalStatus(Tx(TextKey::F_Verify_Format), info.counters[3])
                                   : FormatError(static_cast<ULONG>(result_)),
                  Tone::Failure);
        ShowPicture(Picture::Error);
    }
    btnCancel->setEnabled(true);
    // A close request is acted on only now, once the login has ended and result_ is set.
    if (CloseIfRequested())
        return;
    StartCountdown();
}

} // namespace manager
