/*
 * Both functions follow one order: refresh, check that a device is there, select the application
 * by serial number, then call the key. The application handle is fetched only at that last call,
 * because the steps before it can change which application is current.
 */
#include "RemoteUnlock.h"

#include "FingerLogic.h"
#include "InterfaceTexts.h"

namespace manager {

UnlockRequest GenerateUnlockRequest(FingerSensorApi &sensor, const QByteArray &serial)
{
    UnlockRequest r;
    std::array<BYTE, 32> buffer{};
    sensor.Refresh();
    if (sensor.DeviceCount() == 0) {
        r.message = Tx(TextKey::K_Find_Error);
        return r;
    }
    if (!serial.isEmpty())
        sensor.SelectApplication(serial);
    DEVINFO info{};
    sensor.GetDevInfo(0, info); // result not used
    const ULONG status =
        sensor.GenRemoteUnblockRequest(sensor.CurrentApplication(), buffer.data(), kUnlockRequestBytes);
    if (status != SAR_OK) {
        r.message = FormatDecimalStatus(Tx(TextKey::P_GenError), status);
        return r;
    }
    r.ok = true;
    r.code = RequestCodeText(buffer.data());
    return r;
}

QString UnblockWithResponse(FingerSensorApi &sensor, const QString &response, const QByteArray &serial)
{
    // Decoding comes first, so an overlong response is refused before any device is touched.
    const UnlockResponse decoded = DecodeUnlockResponse(response);
    if (decoded.tooLong)
        return ResponseTooLongText();
    sensor.Refresh();
    if (sensor.DeviceCount() == 0)
        return Tx(TextKey::K_Find_Error);
    if (!serial.isEmpty())
        sensor.SelectApplication(serial);
    // The key call needs somewhere to put the retry count; the returned message carries only the
    // status.
    ULONG retries = 0;
    const ULONG status =
        sensor.RemoteUnblockPIN(sensor.CurrentApplication(), decoded.bytes.data(), decoded.length, &retries);
    if (status == SAR_OK)
        return Tx(TextKey::P_UnlockOK);
    return FormatDecimalStatus(Tx(TextKey::P_UnlockError), status);
}

} // namespace manager
