// The two steps of the remote unlock: the request code asked of the key and the response code
// passed back to it. Both refresh the SKF device tables and run on the application of the key
// with the given serial number (the first device's when none is given or none matches), and
// answer with the text the page shows.
#pragma once

#include "FingerSensor.h"

#include <QString>

namespace manager {

struct UnlockRequest
{
    bool ok = false;
    QString code;    // 16 upper-case hexadecimal digits when ok
    QString message; // the information box to show when not ok
};

// K_Find_Error without a device; P_GenError with the status in decimal when the key refuses.
UnlockRequest GenerateUnlockRequest(FingerSensorApi &sensor, const QByteArray &serial = {});

// The message after an unblock attempt: P_UnlockOK, P_UnlockError with the status in decimal,
// K_Find_Error without a device, or the refusal of a response longer than 128 characters (the
// key is not asked then). The caller marks the key logged out whatever the outcome.
QString UnblockWithResponse(FingerSensorApi &sensor, const QString &response, const QByteArray &serial = {});

} // namespace manager
