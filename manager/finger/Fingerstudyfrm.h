// TFingerStudyForm: trains one enrolled finger in five successful readings. Its texts are fixed
// and do not follow the language.
#pragma once

#include "FingerDialog.h"

class QProgressBar;

namespace manager {

class TFingerStudyForm : public TFingerDialog
{
    Q_OBJECT

public:
    TFingerStudyForm(FingerSensorApi &sensor, const TFingerPictures &pictures, HAPPLICATION application,
                     ULONG userType, int targetFinger, QWidget *parent = nullptr);

    int RemainingSteps() const { return remaining_; }

protected:
    void Run() override;
    void showEvent(QShowEvent *event) override;

private:
    void Step();
    void Restart();

    int target_;
    int remaining_ = 5;
    int total_ = 5;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QProgressBar *PB = nullptr;
    QPushButton *btnTest = nullptr;
};

} // namespace manager
