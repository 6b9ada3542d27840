// libFuzzer target: the product identifier parser with arbitrary device paths (file names in
// the bus folder come from outside). The result is always a 16-bit value.
#include "DevicePath.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const int pid = DevicePathPid(path);
    if (pid < 0 || pid > 0xFFFF)
        std::abort();
    return 0;
}
