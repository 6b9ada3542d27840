// RealManagerSkf: the manager's SKF steps over its own SKF binding (the key's SKF library).
#pragma once

#include "ManagerSkfApi.h"
#include "SkfBinding.h"
#include "SkfFingerSensor.h"

namespace manager {

// Holds the binding and the finger sensor built on it, so the sensor and the manager's own steps
// share one loaded library. Load comes before the other steps.
class RealManagerSkf final : public ManagerSkfApi
{
public:
    void Load(const QString &path) override;
    bool Loaded() const override { return skf_.IsLoaded(); }
    void SetFingerStateHook(std::function<void()> hook) override;
    std::vector<FingerCapability> QueryFingerCapabilities(const std::vector<QByteArray> &serials) override;
    void *SelectApplication(const TKeyInfo &key) override;
    uint32_t ReadUserFingerInfo(FingerCounts &counts) override;
    void VerifyUserPin(const char *pin) override;
    void ClearSecureState() override;
    FingerSensorApi &Sensor() override { return sensor_; }

private:
    TSkfBinding skf_;
    // Must stay declared after skf_: members are initialised in declaration order, and the sensor
    // is constructed from the binding.
    SkfFingerSensor sensor_{skf_};
};

} // namespace manager
