/*
 * Carries the sensor interface over to the SKF binding. Each method passes its arguments on
 * unchanged and, where it returns something, hands back the binding's own value, so the status
 * meanings are those of the binding. The dialogs call EnrollFingerInit before EnrollFinger, and
 * VerifyFingerInit before TestFinger; nothing here enforces that order.
 */
#include "FingerSensor.h"

namespace manager {

namespace {

// Holds no data of its own and takes no lock, so calls from several threads would reach the
// binding side by side.
class BindingSensor final : public FingerSensorApi
{
public:
    // Read from the binding at each call, so a change of application there shows at once; a handle
    // a dialog took earlier does not follow it.
    HAPPLICATION CurrentApplication() override { return Skf().CurrentApplication; }
    void SelectApplication(const QByteArray &serial) override { Skf().SkfSelectApplication(serial); }
    ULONG Refresh() override { return Skf().SkfRefreshWithSerials(); }
    ULONG DeviceCount() override { return Skf().GMInfo.count; }
    ULONG GetDevInfo(int deviceIndex, DEVINFO &info) override
    {
        return Skf().SKF_GetDevInfo(deviceIndex, info);
    }
    ULONG GetFingerInfo(HAPPLICATION app, ULONG userType, TSkfFingerInfo &info) override
    {
        return Skf().SkfGetFingerInfo(app, userType, info);
    }
    ULONG SetFingerMode(int deviceIndex, ULONG captures) override
    {
        return Skf().SKF_SetFingerMode(deviceIndex, captures);
    }
    ULONG EnrollFingerInit(HAPPLICATION app, ULONG userType, ULONG finger) override
    {
        return Skf().SKF_EnrollFingerInit(app, userType, finger);
    }
    ULONG EnrollFinger(HAPPLICATION app, ULONG userType, ULONG finger, ULONG *captures) override
    {
        return Skf().SKF_EnrollFinger(app, userType, finger, captures);
    }
    ULONG VerifyFingerInit(HAPPLICATION app, ULONG userType) override
    {
        return Skf().SKF_VerifyFingerInit(app, userType);
    }
    ULONG TestFinger(HAPPLICATION app, ULONG userType, ULONG *finger) override
    {
        return Skf().SKF_TestFinger(app, userType, finger);
    }
    ULONG DeleteFinger(HAPPLICATION app, ULONG userType, ULONG finger) override
    {
        return Skf().SKF_DeleteFinger(app, userType, finger);
    }
    ULONG UnblockFinger(HAPPLICATION app, ULONG userType) override
    {
        return Skf().SKF_UnblockFinger(app, userType);
    }
    ULONG GenRemoteUnblockRequest(HAPPLICATION app, BYTE *request, ULONG length) override
    {
        return Skf().SKF_GenRemoteUnblockRequest(app, request, length);
    }
    ULONG RemoteUnblockPIN(HAPPLICATION app, const BYTE *response, ULONG length, ULONG *retries) override
    {
        return Skf().SKF_RemoteUnblockPIN(app, response, length, retries);
    }
};

} // namespace

FingerSensorApi &SkfFingerSensor()
{
    // Built at the first call and shared by all callers, who must not delete it.
    static BindingSensor sensor;
    return sensor;
}

} // namespace manager
