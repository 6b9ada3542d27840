// Remote unlock page (TabSheet20): the request code asked of the key, and the response code
// typed back, with which the key unblocks its user PIN.
#pragma once

#include "Page.h"

class QPlainTextEdit;

namespace manager {

class FingerSensorApi;

class TRemoteUnlockPage : public TPage
{
    Q_OBJECT

public:
    TRemoteUnlockPage(const TPageContext &context, QWidget *parent = nullptr);

    void ApplyTexts() override;
    // Shown for the current key by the tree dispatch.
    void Enter() {}

    void OnRequest();      // AcRequest
    void OnRemoteUnlock(); // AcRemoteUnLock

private:
    void FitFields();
    // The serial number of the current key; the unlock goes to that key's SKF application.
    QByteArray CurrentSerial() const;

    FingerSensorApi &sensor_;
    QWidget *RzGroupBox8 = nullptr;
    QLabel *Label44 = nullptr;
    QLabel *Label45 = nullptr;
    QLineEdit *edtRequestStr = nullptr;
    QPlainTextEdit *edtUnlockCode = nullptr;
    QAction *AcRequest = nullptr;
    QAction *AcRemoteUnLock = nullptr;
};

} // namespace manager
