#include "EnvTimeouts.h"

#include <cstdlib>

namespace simtoken {
namespace {

// A number of milliseconds from the variable when it is set, whole and within 0..maxMs.
bool readMs(const char *name, long long maxMs, std::int64_t &out)
{
    if (const char *v = std::getenv(name); v && *v) {
        char *end = nullptr;
        long long ms = std::strtoll(v, &end, 10);
        if (*end == '\0' && ms >= 0 && ms <= maxMs) {
            out = ms;
            return true;
        }
    }
    return false;
}

} // namespace

std::int64_t EnvTimeouts::lockMs()
{
    std::int64_t ms = 0;
    return readMs("SIMTOKEN_LOCK_TIMEOUT_MS", 60000, ms) ? ms : 3000;
}

std::int64_t EnvTimeouts::sensorMs(std::int64_t fallbackMs)
{
    std::int64_t ms = 0;
    return readMs("SIMTOKEN_SENSOR_TIMEOUT_MS", 600000, ms) ? ms : fallbackMs;
}

} // namespace simtoken
