/*
 * Zeroes both core-size limits; without privilege the hard one cannot be raised again.
 */
#include "ProcessLimits.h"

#include <sys/resource.h>

namespace platform {

bool DisableCoreDumps()
{
    const struct rlimit none = {0, 0};
    return setrlimit(RLIMIT_CORE, &none) == 0;
}

} // namespace platform
