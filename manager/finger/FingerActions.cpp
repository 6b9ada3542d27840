/*
 * Runs the fingerprint operations of the current key, by direct sensor calls or through modal
 * dialogs. They share info_, the finger record last read from the sensor; RefreshState reads it,
 * derives the count and the marks and announces the marks. SensorUsable judges by that stored
 * record without asking the sensor, so the record has to be read beforehand. Enrolling, deleting
 * and unblocking require a logged-in user, while Logon does not and tells the host when it has
 * succeeded.
 */
#include "FingerActions.h"

#include "FingerInputfrm.h"
#include "FingerLogic.h"
#include "FingerTestfrm.h"
#include "FingerVerifyfrm.h"
#include "Fingerstudyfrm.h"
#include "InterfaceTexts.h"
#include "common/ui/MessageBoxes.h"

#include <QApplication>

namespace manager {

TFingerActions::TFingerActions(FingerSensorApi &sensor, TokenGatewayApi &gateway, FingerHost &host,
                               const TFingerPictures &pictures, int capturesNeeded, int study,
                               QObject *parent)
    : QObject(parent), sensor_(sensor), gateway_(gateway), host_(host), pictures_(pictures),
      capturesNeeded_(capturesNeeded), study_(study)
{}

void TFingerActions::Message(const QString &text)
{
    ShowInformation(host_.FingerOwner(), text);
}

void TFingerActions::RefreshState()
{
    if (host_.HasCurrentKey())
        sensor_.SelectApplication(host_.CurrentSerial());
    // A failed call leaves an empty list and the count 0.
    sensor_.GetFingerInfo(App(), kFingerUser, info_);
    userFingerCount_ = static_cast<int>(info_.enrolledCount);
    marks_ = EnrolledFingers(info_);
    // Emitted after the count and marks are stored, so slots that read UserFingerCount() or
    // Marks() already see the new state.
    emit MarksChanged(marks_);
}

void TFingerActions::FingerClicked(int finger)
{
    if (finger < 1 || finger > kFingerCount)
        return;
    // Remembered even when the click is refused below for want of a login; Study() opens its
    // dialog for this finger.
    lastFinger_ = finger;
    // Read again so that the choice between deleting and enrolling follows the sensor's present
    // record, not the last refresh.
    sensor_.GetFingerInfo(App(), kFingerUser, info_);
    const bool enrolled = FingerIsEnrolled(info_, finger);
    if (!host_.UserLoggedIn()) {
        Message(Tx(TextKey::P_SAR_USER_NOT_LOGGED_IN));
        return;
    }
    if (enrolled) {
        if (!AskYesNo(host_.FingerOwner(), Tx(TextKey::P_FingerDeleteInfo)))
            return;
        const ULONG status = sensor_.DeleteFinger(App(), kFingerUser, static_cast<ULONG>(finger));
        if (status == SAR_OK) {
            RefreshState();
            emit EnrolledCountChanged(info_.enrolledCount > 0);
        } else if (status == SAR_USER_NOT_LOGGED_IN) {
            Message(Tx(TextKey::P_SAR_USER_NOT_LOGGED_IN));
        } else {
            Message(FormatError(status));
        }
        return;
    }
    // The inner block destroys the enrolment dialog before the state is refreshed and the learning
    // dialog may open.
    ULONG result = SAR_FAIL;
    {
        TFingerInputForm dialog(sensor_, pictures_, App(), kFingerUser, finger, capturesNeeded_,
                                host_.FingerOwner());
        dialog.setWindowTitle(Tx(TextKey::P_FingerInput));
        dialog.exec();
        result = dialog.Result();
    }
    RefreshState();
    emit EnrolledCountChanged(info_.enrolledCount > 0);
    // Has to follow RefreshState(): Study() checks info_, and with the old record a first finger
    // would be refused as not enrolled.
    if (result == SAR_OK && study_ > 0)
        Study();
}

void TFingerActions::DeleteAll()
{
    if (!host_.UserLoggedIn()) {
        Message(Tx(TextKey::P_SAR_USER_NOT_LOGGED_IN));
        return;
    }
    if (info_.enrolledCount == 0) {
        Message(Tx(TextKey::P_SAR_FINGER_NOT_EXIST));
        return;
    }
    if (!AskYesNo(host_.FingerOwner(), Tx(TextKey::P_FingerDeleteInfo)))
        return;
    // Read again after the question, so the fingers to delete come from the current record rather
    // than from the one tested above.
    sensor_.GetFingerInfo(App(), kFingerUser, info_);
    // Starting with SAR_OK makes an empty list count as success. The first failure ends the loop:
    // for fingers 2, 5 and 7 with an error on 5, finger 2 is already deleted and 7 is not tried.
    ULONG status = SAR_OK;
    for (ULONG finger : FingersToDelete(info_)) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        status = sensor_.DeleteFinger(App(), kFingerUser, finger);
        QApplication::restoreOverrideCursor();
        if (status != SAR_OK)
            break;
    }
    if (status == SAR_OK) {
        RefreshState();
        emit EnrolledCountChanged(info_.enrolledCount > 0);
    } else if (status == SAR_USER_NOT_LOGGED_IN) {
        Message(Tx(TextKey::P_SAR_USER_NOT_LOGGED_IN));
    } else {
        Message(FormatError(status));
    }
}

void TFingerActions::Unblock()
{
    if (!host_.UserLoggedIn()) {
        Message(Tx(TextKey::P_SAR_USER_NOT_LOGGED_IN));
        return;
    }
    const ULONG status = sensor_.UnblockFinger(App(), kFingerUser);
    switch (status) {
    case SAR_OK:
        Message(Tx(TextKey::Change_Yes));
        break;
    case SAR_PIN_LOCKED:
        Message(Tx(TextKey::P_SAR_PIN_LOCKED));
        break;
    case SAR_USER_NOT_LOGGED_IN:
        Message(Tx(TextKey::P_SAR_USER_NOT_LOGGED_IN));
        break;
    default:
        Message(FormatError(status));
        break;
    }
}

bool TFingerActions::SensorUsable()
{
    // Tested before the enrolled count, so when both refusals apply the user sees the locked
    // message and only that one.
    if (info_.counters[3] == 0) {
        Message(Tx(TextKey::P_SAR_PIN_LOCKED));
        return false;
    }
    if (info_.enrolledCount == 0) {
        Message(Tx(TextKey::P_SAR_FINGER_NOT_EXIST));
        return false;
    }
    return true;
}

void TFingerActions::Test(const std::array<QPixmap, 10> &fingerPictures)
{
    if (!SensorUsable())
        return;
    TFingerTestForm dialog(sensor_, pictures_, App(), kFingerUser, fingerPictures, host_.FingerOwner());
    dialog.setWindowTitle(Tx(TextKey::F_User_Test));
    dialog.exec();
}

void TFingerActions::Study()
{
    if (!SensorUsable())
        return;
    TFingerStudyForm dialog(sensor_, pictures_, App(), kFingerUser, lastFinger_, host_.FingerOwner());
    dialog.exec();
}

void TFingerActions::Logon()
{
    // Unlike Test() and Study(), this reads the record itself, so SensorUsable() decides on the
    // present retry counter and finger count.
    RefreshState();
    if (!SensorUsable())
        return;
    int32_t result = -1;
    {
        TFingerVerifyForm dialog(sensor_, gateway_, pictures_, host_.CurrentSlot(), App(), kFingerUser,
                                 host_.FingerOwner());
        dialog.setWindowTitle(Tx(TextKey::P_FingerVerify));
        dialog.exec();
        result = dialog.Result();
    }
    // Only 0 from the dialog counts as a login; any other result ends here without a further
    // message.
    if (result != 0)
        return;
    RefreshState();
    // The host is told last, so it finds the finger state already refreshed when it reacts to the
    // login.
    host_.FingerLoggedIn();
}

} // namespace manager
