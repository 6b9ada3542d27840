// libFuzzer target: the command receiver's payload decoder with arbitrary bytes. A payload it
// accepts must survive encoding and decoding again unchanged.
#include "ChannelFrame.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray payload(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<QString> text = DecodePayload(payload);
    if (text) {
        const std::optional<QString> again = DecodePayload(EncodeFrame(*text).mid(4));
        if (!again || *again != *text)
            std::abort();
    }
    return 0;
}
