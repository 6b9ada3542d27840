// EnvTimeouts: the store's time limits, taken from the environment so that tests and demos can
// shorten or lengthen them without rebuilding.
#pragma once

#include <cstdint>

namespace simtoken {

class EnvTimeouts
{
public:
    // $SIMTOKEN_LOCK_TIMEOUT_MS (0 to 60000 ms), else 3 s.
    static std::int64_t lockMs();
    // $SIMTOKEN_SENSOR_TIMEOUT_MS (0 to 600000 ms), else fallbackMs.
    static std::int64_t sensorMs(std::int64_t fallbackMs);
};

} // namespace simtoken
