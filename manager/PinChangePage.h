// User PIN change page (TabSheet2): old PIN, new PIN twice and the change action.
#pragma once

#include "Page.h"

namespace manager {

class TPinChangePage : public TPage
{
    Q_OBJECT

public:
    TPinChangePage(const TPageContext &context, QWidget *parent = nullptr);

    void ApplyTexts() override;
    void UpdateActions() override;

    void OnSetUserPIN();

private:
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    ::PinEdit *edtOldUPin = nullptr;
    ::PinEdit *edtNewUPin1 = nullptr;
    ::PinEdit *edtNewUPin2 = nullptr;
    QAction *AcSetUserPIN = nullptr;
};

} // namespace manager
