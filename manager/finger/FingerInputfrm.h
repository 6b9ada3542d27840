// TFingerInputForm: enrols one finger. The opener reads Result(), the status of the last sensor
// call (0 = enrolled).
#pragma once

#include "FingerDialog.h"

class QProgressBar;

namespace manager {

class TFingerInputForm : public TFingerDialog
{
    Q_OBJECT

public:
    TFingerInputForm(FingerSensorApi &sensor, const TFingerPictures &pictures, HAPPLICATION application,
                     ULONG userType, int finger, int capturesNeeded, QWidget *parent = nullptr);

    ULONG Result() const { return result_; }

protected:
    void Run() override;

private:
    int finger_;
    int captures_;
    ULONG result_ = SAR_FAIL;
    QLabel *Label1 = nullptr;
    QProgressBar *PB = nullptr;
    QPushButton *btnRun = nullptr;
};

} // namespace manager
