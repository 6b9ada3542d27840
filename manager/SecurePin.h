// The manager uses the programs' one wiping PIN buffer.
#pragma once

#include "common/gateway/SecurePin.h"

namespace manager {
using ::SecurePin;
} // namespace manager
