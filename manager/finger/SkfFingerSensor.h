// SkfFingerSensor: the sensor of the program, over the SKF binding the window owns.
#pragma once

#include "FingerSensor.h"

// Declared outside namespace manager on purpose: inside it, this would name a different type. The
// forward declaration is enough because only a reference is held here.
class TSkfBinding;

namespace manager {

// Lets the finger dialogs and the remote unlock work against FingerSensorApi without knowing the
// binding.
class SkfFingerSensor final : public FingerSensorApi
{
public:
    explicit SkfFingerSensor(TSkfBinding &skf) : skf_(skf) {}

    HAPPLICATION CurrentApplication() override;
    void SelectApplication(const QByteArray &serial) override;
    ULONG Refresh() override;
    ULONG DeviceCount() override;
    ULONG GetDevInfo(int deviceIndex, DEVINFO &info) override;
    ULONG GetFingerInfo(HAPPLICATION app, ULONG userType, TSkfFingerInfo &info) override;
    ULONG SetFingerMode(int deviceIndex, ULONG captures) override;
    ULONG EnrollFingerInit(HAPPLICATION app, ULONG userType, ULONG finger) override;
    ULONG EnrollFinger(HAPPLICATION app, ULONG userType, ULONG finger, ULONG *captures) override;
    ULONG VerifyFingerInit(HAPPLICATION app, ULONG userType) override;
    ULONG TestFinger(HAPPLICATION app, ULONG userType, ULONG *finger) override;
    ULONG DeleteFinger(HAPPLICATION app, ULONG userType, ULONG finger) override;
    ULONG UnblockFinger(HAPPLICATION app, ULONG userType) override;
    ULONG GenRemoteUnblockRequest(HAPPLICATION app, BYTE *request, ULONG length) override;
    ULONG RemoteUnblockPIN(HAPPLICATION app, const BYTE *response, ULONG length, ULONG *retries) override;

private:
    // Not owned: the binding must outlive this object. Being a reference, it cannot be pointed at
    // another binding later, and the class has no copy assignment.
    TSkfBinding &skf_;
};

} // namespace manager
