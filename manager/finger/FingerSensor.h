// The SKF calls of the fingerprint page, the sensor dialogs and the remote unlock page, behind a
// small interface so that they can run over a scripted sensor in tests as well as over the SKF
// binding (and so the key's real library) in the program.
#pragma once

#include "SkfBinding.h"

#include <QByteArray>

namespace manager {

class FingerSensorApi
{
public:
    virtual ~FingerSensorApi() = default;

    // The current application handle of the SKF binding.
    virtual HAPPLICATION CurrentApplication() = 0;
    // Makes the application of the device with this serial number the current one.
    virtual void SelectApplication(const QByteArray &serial) = 0;
    // Rebuilds the device tables with the devices' serial numbers (SkfRefreshWithSerials), so
    // that a key's application can be selected afterwards; SKF_NO_DEVICE when no device is listed.
    virtual ULONG Refresh() = 0;
    // Number of devices listed by the last refresh.
    virtual ULONG DeviceCount() = 0;
    virtual ULONG GetDevInfo(int deviceIndex, DEVINFO &info) = 0;
    virtual ULONG GetFingerInfo(HAPPLICATION app, ULONG userType, TSkfFingerInfo &info) = 0;
    virtual ULONG SetFingerMode(int deviceIndex, ULONG captures) = 0;
    virtual ULONG EnrollFingerInit(HAPPLICATION app, ULONG userType, ULONG finger) = 0;
    virtual ULONG EnrollFinger(HAPPLICATION app, ULONG userType, ULONG finger, ULONG *captures) = 0;
    virtual ULONG VerifyFingerInit(HAPPLICATION app, ULONG userType) = 0;
    virtual ULONG TestFinger(HAPPLICATION app, ULONG userType, ULONG *finger) = 0;
    virtual ULONG DeleteFinger(HAPPLICATION app, ULONG userType, ULONG finger) = 0;
    virtual ULONG UnblockFinger(HAPPLICATION app, ULONG userType) = 0;
    virtual ULONG GenRemoteUnblockRequest(HAPPLICATION app, BYTE *request, ULONG length) = 0;
    virtual ULONG RemoteUnblockPIN(HAPPLICATION app, const BYTE *response, ULONG length, ULONG *retries) = 0;
};

} // namespace manager
