// Login page (TabSheet4): the key's name, the user PIN field with its length, login, cancel
// and the fingerprint login button (its behaviour belongs to the fingerprint page's work).
#pragma once

#include "Page.h"

namespace manager {

class TLoginPage : public TPage
{
    Q_OBJECT

public:
    TLoginPage(const TPageContext &context, QWidget *parent = nullptr);

    void ApplyTexts() override;
    void UpdateActions() override;

    // Shown for the current key: its name (decoded from UTF-8, not trimmed).
    void Enter();
    // Puts the input focus into the PIN field (the window's TSetFocusUPIN tick).
    void FocusPin();

    QAction *FingerLogonAction() const { return AcFingerlogon; }

    void OnLogin();
    void OnCancel();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *Label14 = nullptr;
    QLabel *Lkeyname = nullptr;
    QLabel *RzLabel1 = nullptr;
    ::PinEdit *edtUPIN = nullptr;
    QLabel *Label10 = nullptr;
    QAction *AcLogin = nullptr;
    QAction *AcCancel = nullptr;
    QAction *AcFingerlogon = nullptr;
};

} // namespace manager
