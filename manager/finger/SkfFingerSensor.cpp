/*
 * Passes each sensor call on to the SKF binding and returns its answer unchanged, so status codes
 * reach the caller as the binding gave them. The adapter keeps no state of its own: the current
 * application and the device count are read from the binding at each call. Refresh and
 * SelectApplication therefore act on the binding itself, and whatever else uses the same binding
 * sees their effect.
 */
#include "SkfFingerSensor.h"

#include "SkfBinding.h"

namespace manager {

HAPPLICATION SkfFingerSensor::CurrentApplication()
{
    return skf_.CurrentApplication;
}

void SkfFingerSensor::SelectApplication(const QByteArray &serial)
{
    skf_.SkfSelectApplication(serial);
}

ULONG SkfFingerSensor::Refresh()
{
    return skf_.SkfRefreshWithSerials();
}

ULONG SkfFingerSensor::DeviceCount()
{
    // Reads the count held in the binding's table without asking the devices, so a caller wanting
    // the present number calls Refresh first, as the remote unlock does.
    return skf_.GMInfo.count;
}

ULONG SkfFingerSensor::GetDevInfo(int deviceIndex, DEVINFO &info)
{
    return skf_.SKF_GetDevInfo(deviceIndex, info);
}

ULONG SkfFingerSensor::GetFingerInfo(HAPPLICATION app, ULONG userType, TSkfFingerInfo &info)
{
    return skf_.SkfGetFingerInfo(app, userType, info);
}

ULONG SkfFingerSensor::SetFingerMode(int deviceIndex, ULONG captures)
{
    return skf_.SKF_SetFingerMode(deviceIndex, captures);
}

ULONG SkfFingerSensor::EnrollFingerInit(HAPPLICATION app, ULONG userType, ULONG finger)
{
    return skf_.SKF_EnrollFingerInit(app, userType, finger);
}

ULONG SkfFingerSensor::EnrollFinger(HAPPLICATION app, ULONG userType, ULONG finger, ULONG *captures)
{
    return skf_.SKF_EnrollFinger(app, userType, finger, captures);
}

ULONG SkfFingerSensor::VerifyFingerInit(HAPPLICATION app, ULONG userType)
{
    return skf_.SKF_VerifyFingerInit(app, userType);
}

ULONG SkfFingerSensor::TestFinger(HAPPLICATION app, ULONG userType, ULONG *finger)
{
    return skf_.SKF_TestFinger(app, userType, finger);
}

ULONG SkfFingerSensor::DeleteFinger(HAPPLICATION app, ULONG userType, ULONG finger)
{
    return skf_.SKF_DeleteFinger(app, userType, finger);
}

ULONG SkfFingerSensor::UnblockFinger(HAPPLICATION app, ULONG userType)
{
    return skf_.SKF_UnblockFinger(app, userType);
}

ULONG SkfFingerSensor::GenRemoteUnblockRequest(HAPPLICATION app, BYTE *request, ULONG length)
{
    return skf_.SKF_GenRemoteUnblockRequest(app, request, length);
}

ULONG SkfFingerSensor::RemoteUnblockPIN(HAPPLICATION app, const BYTE *response, ULONG length, ULONG *retries)
{
    // The retries pointer goes straight through, so the caller's variable must live until the call
    // returns.
    return skf_.SKF_RemoteUnblockPIN(app, response, length, retries);
}

} // namespace manager
