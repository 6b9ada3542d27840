// ManagerSkfApi: the SKF steps of the key manager, on one SKF library the window owns: the load,
// the sensor lookup of the key search, the key's application, the user's fingerprint counters,
// the PIN check after a login and the clearing at logout, and the sensor of the fingerprint
// functions. The program uses RealManagerSkf; tests use a scripted one.
#pragma once

#include "KeyModel.h"
#include "common/gateway/TokenGateway.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace manager {

class FingerSensorApi;

// The user's fingerprint counters.
struct FingerCounts
{
    int remainingRetries = 0;
    int enrolledCount = 0;
};

class ManagerSkfApi
{
public:
    virtual ~ManagerSkfApi() = default;

    // Loads the library once by path; failures are not reported.
    virtual void Load(const QString &path) = 0;
    // Whether a library is loaded: without one no SKF device can be asked anything.
    virtual bool Loaded() const = 0;
    // The "refresh the fingerprint state" step of the SKF refresh; null removes it.
    virtual void SetFingerStateHook(std::function<void()> hook) = 0;
    // The sensor of each key (by serial number): the SKF device tables are rebuilt, and each
    // key's own device (the one whose serial number matches the key's in its first 16
    // characters, the last such; device 0 when none matches) is asked. A failed refresh or query
    // gives no sensor.
    virtual std::vector<FingerCapability> QueryFingerCapabilities(const std::vector<QByteArray> &serials) = 0;
    // Makes the SKF application of the device with the key's serial number the current one and
    // returns it (null while none was ever selected).
    virtual void *SelectApplication(const TKeyInfo &key) = 0;
    // Fingerprint counters of the user on the current application; 0 or the SKF status.
    virtual uint32_t ReadUserFingerInfo(FingerCounts &counts) = 0;
    // SKF PIN check of the user on the current application after a login; result not shown.
    virtual void VerifyUserPin(const char *pin) = 0;
    // Clears the SKF security state of the current application at logout.
    virtual void ClearSecureState() = 0;
    // The sensor of the fingerprint page, its dialogs and the remote unlock page.
    virtual FingerSensorApi &Sensor() = 0;
};

} // namespace manager
