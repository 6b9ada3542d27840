// Remote unlock page (TabSheet20): request code from the key, response code typed back. Only the
// sheet with its fields and disabled buttons exists so far; the unlock is built on this class.
#pragma once

#include "Page.h"

namespace manager {

class TRemoteUnlockPage : public TPage
{
    Q_OBJECT

public:
    TRemoteUnlockPage(const TPageContext &context, QWidget *parent = nullptr);

    void ApplyTexts() override;
    // Shown for the current key by the tree dispatch.
    void Enter() {}

private:
    QWidget *RzGroupBox8 = nullptr;
    QLabel *Label44 = nullptr;
    QLabel *Label45 = nullptr;
    QLineEdit *edtRequestStr = nullptr;
    QLineEdit *edtUnlockCode = nullptr;
    QAction *AcRequest = nullptr;
    QAction *AcRemoteUnLock = nullptr;
};

} // namespace manager
