// libFuzzer target for the key-file reader: any bytes must parse or be refused, never crash.
// The checksum check is off so that the fuzzer reaches the field parsers; a record that parses
// must survive a write and a second read unchanged.
#include "store/KeyFile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    simtoken::KeyRecord record;
    if (!simtoken::parseKey(text, record, false))
        return 0;
    const std::string written = simtoken::serializeKey(record);
    simtoken::KeyRecord again;
    if (!simtoken::parseKey(written, again, true) || simtoken::serializeKey(again) != written)
        std::abort();
    return 0;
}
