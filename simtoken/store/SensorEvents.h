// SensorEvents: the simulated sensor's presentations. `simtoken finger` queues what the sensor
// reads next in the key record; the modules take the oldest visible one and judge it against the
// enrolled fingers.
#pragma once

#include "KeyStore.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace simtoken {

class SensorEvents
{
public:
    explicit SensorEvents(const KeyStore &store) : store_(store) {}

    // On a record: see takeSensorEvent and judgeFingerInRecord (KeyStore.h).
    static std::optional<SensorEvent> takeFrom(KeyRecord &key, std::int64_t nowMs);
    static PinResult judge(KeyRecord &key, const SensorEvent &event, int *finger);

    // On a stored key: see KeyStore::presentSensor and KeyStore::takeSensor.
    Status present(std::string_view serial, SensorKind kind, int finger, std::int64_t delayMs) const;
    Status take(std::string_view serial, SensorEvent &out) const;

private:
    const KeyStore &store_;
};

} // namespace simtoken
