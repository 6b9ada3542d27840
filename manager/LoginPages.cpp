// Login, logout, user PIN change and key renaming.
#include "Formatting.h"
#include "MainForm.h"
#include "ManagerDeps.h"
#include "common/ui/MessageBoxes.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTreeWidget>
#include <string.h>

using namespace TokenGateway;

namespace manager {

namespace {

// PKCS#11 results that say something about the PIN itself; every other failure of a login is
// a key that went away or failed, which must not be reported as a wrong or locked PIN.
bool IsPinResult(int32_t rtn)
{
    // The callers branch on this: a PIN result leads to the refusal text with the remaining
    // retries, while another failure, such as 0x30 (CKR_DEVICE_ERROR), shows its code and starts a
    // new key search.
    switch (rtn) {
    case 0xA0: // CKR_PIN_INCORRECT
    case 0xA1: // CKR_PIN_INVALID
    case 0xA2: // CKR_PIN_LEN_RANGE
    case 0xA3: // CKR_PIN_EXPIRED
    case 0xA4: // CKR_PIN_LOCKED
        return true;
    default:
        return false;
    }
}

QString WithCode(TextKey text, int32_t rtn)
{
    return Tx(text) + Tx(TextKey::K_ErrorCODE_Str) + QStringLiteral(" = 0x") + HexCode(rtn);
}

// Overwrites the text a line edit holds before it is emptied.
void WipeEdit(QLineEdit *edit)
{
    edit->setText(QString(edit->text().size(), QLatin1Char(' ')));
    edit->clear();
}

// A PIN taken from an edit as UTF-8 bytes that are overwritten when it goes out of scope.
class PinText
{
public:
    explicit PinText(const QLineEdit *edit) : text_(edit->text()) {}
    ~PinText()
    {
        if (!text_.isEmpty())
            explicit_bzero(text_.data(), static_cast<size_t>(text_.size()) * sizeof(QChar));
    }
    PinText(const PinText &) = delete;
    PinText &operator=(const PinText &) = delete;
    // The reference is good only while this object lives.
    const QString &text() const { return text_; }

private:
    QString text_;
};

} // namespace

// With no key listed, currentKey_ can still be 0, but keyCount_ is 0 and the test fails. The slots
// below run it before they index keys_ or loginState_.
bool TMainForm::KeyIsCurrent() const
{
    return currentKey_ >= 0 && currentKey_ < keyCount_;
}

void TMainForm::ClearPinField(QLineEdit *edit)
{
    WipeEdit(edit);
}

// Reads the user PIN state; a key that does not answer is reported and searched again.
bool TMainForm::ReadUserPinState(TKeyPinState &state)
{
    const int32_t rtn = token_get_pin_state(currentKey_, 1, state);
    if (rtn == 0)
        return true;
    ShowMessage(WithCode(TextKey::K_GetKeyInfo_Error, rtn));
    // The tick counts down before it searches, so 2 means one search: 2 becomes 1 and searches,
    // and the next tick reaches 0 and stops the timer.
    ScheduleSearch(2);
    return false;
}

// Needs a valid currentKey_, as it indexes keys_ directly. The initialised flag comes from the
// stored record, the lock state from the key itself at each call. Each refusal has already shown
// its message, so callers just return.
bool TMainForm::KeyReadyForPin()
{
    if (keys_[static_cast<size_t>(currentKey_)].initialised == 0) {
        ShowMessage(Tx(TextKey::Init_Info));
        return false;
    }
    TKeyPinState state;
    if (!ReadUserPinState(state))
        return false;
    if (state.locked == 1) {
        ShowMessage(Tx(TextKey::K_Dead));
        return false;
    }
    return true;
}

// The caller picks the wording for a wrong PIN: the login names the PIN, the PIN change names the
// old PIN.
void TMainForm::ShowPinRefusal(int retries, TextKey wrongText)
{
    ShowMessage(PinRefusalText(retries, wrongText));
}

void TMainForm::OnLogin()
{
    if (!KeyIsCurrent())
        return;
    const size_t key = static_cast<size_t>(currentKey_);
    if (!KeyReadyForPin())
        return;
    // Logging out first and lowering the recorded state means that a refused PIN leaves the key as
    // not logged in, even if it was logged in before.
    token_logout(currentKey_);
    loginState_[key] = LoginPresent;

    int32_t retries = 0;
    int32_t rtn;
    {
        // The block ends the life of this PIN object before a message box can open. Only a PIN the
        // key accepted reaches cachedPin_.
        PinText pin(edtUPIN);
        rtn = token_login(currentKey_, pin.text(), retries);
        if (rtn == 0)
            cachedPin_.Set(pin.text());
    }
    if (rtn != 0) {
        if (IsPinResult(rtn)) {
            ShowPinRefusal(retries, TextKey::K_PIN_Error);
        } else {
            ShowMessage(WithCode(TextKey::K_GetKeyInfo_Error, rtn));
            ScheduleSearch(2);
        }
        return;
    }

    QApplication::setOverrideCursor(Qt::WaitCursor);
    // PKCS#11 shows private objects only after a login, so the objects are reloaded here, before
    // BuildCertTree lists them.
    token_reload_all_objects(currentKey_);
    loginState_[key] = LoginUser;
    ClearPinField(edtUPIN);
    ShowPage(PageCerts);
    BuildCertTree(currentKey_);
    UpdateCertActions();
    // The field is already empty, so the PIN comes from cachedPin_. The result is not looked at:
    // the login stands whatever the SKF side answers.
    if (fingerCapable_)
        SkfVerifyUserPin(cachedPin_.Data());
    QApplication::restoreOverrideCursor();
}

void TMainForm::OnCancel()
{
    // Only the typed text goes; the page and the login state stay as they are.
    ClearPinField(edtUPIN);
}

void TMainForm::OnLogout()
{
    if (!KeyIsCurrent())
        return;
    token_logout(currentKey_);
    // Counterpart of the SKF check in OnLogin, which also runs only with a fingerprint sensor. The
    // steps after it do not depend on any result, so the window returns to the login page even if
    // the key no longer answers.
    if (fingerCapable_)
        SkfClearSecureState();
    cachedPin_.Wipe();
    loginState_[static_cast<size_t>(currentKey_)] = LoginPresent;
    ShowPage(PageLogin);
}

void TMainForm::OnSetUserPIN()
{
    if (!KeyIsCurrent())
        return;
    const size_t key = static_cast<size_t>(currentKey_);
    const TKeyInfo &info = keys_[key];
    if (!KeyReadyForPin())
        return;
    PinText oldPin(edtOldUPin);
    PinText newPin1(edtNewUPin1);
    PinText newPin2(edtNewUPin2);
    // Equality and length are checked before the old PIN is sent, so a typing slip in the new PIN
    // uses up none of the key's retries.
    if (newPin1.text() != newPin2.text()) {
        ShowMessage(Tx(TextKey::S_PIN_equal));
        return;
    }
    // The limits apply to UTF-8 bytes, not characters, and both ends are allowed: with a maximum
    // of 16, eight "é" (2 bytes each) just fit and nine do not.
    const qsizetype bytes = newPin2.text().toUtf8().size();
    if (bytes < info.minPinLength || bytes > info.maxPinLength) {
        ShowMessage(QStringLiteral("%1(%2--%3)")
                        .arg(Tx(TextKey::UPIN_E2))
                        .arg(info.minPinLength)
                        .arg(info.maxPinLength));
        return;
    }

    token_logout(currentKey_);
    loginState_[key] = LoginPresent;
    int32_t retries = 0;
    // This login only tests the old PIN, so that a wrong one is reported with its retries and kept
    // apart from a failing change. The fields stay filled after a refusal.
    int32_t rtn = token_login(currentKey_, oldPin.text(), retries);
    if (rtn != 0) {
        if (IsPinResult(rtn)) {
            ShowPinRefusal(retries, TextKey::K_OldCheck);
        } else {
            ShowMessage(WithCode(TextKey::K_Set_No, rtn));
            ScheduleSearch(2);
        }
        return;
    }
    token_logout(currentKey_);
    loginState_[key] = LoginPresent;
    // The key is logged out now; a PIN kept from an earlier login is no longer in use.
    cachedPin_.Wipe();
    const int32_t change = token_change_upin(currentKey_, oldPin.text(), newPin1.text());
    if (change == 0) {
        ShowMessage(Tx(TextKey::K_Set_Yes));
        ClearPinField(edtOldUPin);
        ClearPinField(edtNewUPin1);
        ClearPinField(edtNewUPin2);
        return;
    }
    // The change failed, and a second login with the old PIN finds out why. If it succeeds, the
    // key works and only the change was refused; a PIN result shows the retries; anything else
    // means the key is failing and is searched again. The code shown is that of the change, not of
    // this login.
    rtn = token_login(currentKey_, oldPin.text(), retries);
    if (rtn == 0) {
        ShowMessage(WithCode(TextKey::K_Set_No, change));
    } else if (IsPinResult(rtn)) {
        ShowPinRefusal(retries, TextKey::K_OldCheck);
    } else {
        ShowMessage(WithCode(TextKey::K_Set_No, change));
        ScheduleSearch(2);
    }
}

void TMainForm::OnSetKeyName()
{
    if (!KeyIsCurrent())
        return;
    // KeyReadyForPin is not used here, so the initialised flag plays no part in renaming; only an
    // unreadable or locked PIN state stops it.
    TKeyPinState state;
    if (!ReadUserPinState(state))
        return;
    if (state.locked == 1) {
        ShowMessage(Tx(TextKey::K_Dead));
        return;
    }
    const QString name = edtKeyName->text().trimmed();
    const QByteArray utf8 = name.toUtf8();
    // Up to 31 UTF-8 bytes pass. Ten Chinese characters of 3 bytes make 30 and are accepted,
    // eleven make 33 and are refused.
    if (utf8.size() >= 32) {
        edtKeyName->setFocus();
        ShowMessage(Tx(TextKey::K_Len_Error));
        return;
    }
    const int32_t rtn = token_set_label(currentKey_, name);
    if (rtn != 0) {
        ShowMessage(Tx(TextKey::K_Set_No));
        return;
    }
    TKeyInfo &info = keys_[static_cast<size_t>(currentKey_)];
    // Clearing the whole field first leaves no tail of a longer old name and keeps a zero after
    // the at most 31 bytes copied.
    memset(info.label, 0, 64);
    memcpy(info.label, utf8.constData(), static_cast<size_t>(utf8.size()));
    // Record and node are updated in place, without a new search, which would end the login and
    // rebuild the tree.
    if (QTreeWidgetItem *node = KeyNode(currentKey_))
        node->setText(0, name);
    ShowMessage(Tx(TextKey::K_Set_Yes));
}

} // namespace manager
