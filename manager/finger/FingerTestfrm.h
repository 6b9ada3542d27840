// TFingerTestForm: tells which enrolled finger is presented and marks it on the hands.
#pragma once

#include "FingerDialog.h"

#include <array>

namespace manager {

class TFingerHand;

class TFingerTestForm : public TFingerDialog
{
    Q_OBJECT

public:
    // fingerPictures: the pictures of the page's ten finger buttons.
    TFingerTestForm(FingerSensorApi &sensor, const TFingerPictures &pictures, HAPPLICATION application,
                    ULONG userType, const std::array<QPixmap, 10> &fingerPictures, QWidget *parent = nullptr);

    TFingerHand *Hand() const { return hand_; }

protected:
    void Run() override;

private:
    void Test();

    std::array<QPixmap, 10> fingerPictures_;
    TFingerHand *hand_ = nullptr;
    QLabel *Label1 = nullptr;
    QPushButton *btnTest = nullptr;
};

} // namespace manager
