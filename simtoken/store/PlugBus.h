// PlugBus: the bus folder of the store, where a plugged key is a file named by its device path
// ("USB\VID_1EA8&PID_3000\<SERIAL>"). Plugging in creates the file, pulling out removes it; each
// plugging is told apart by the identity of its file.
#pragma once

#include "KeyStore.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simtoken {

class PlugBus
{
public:
    explicit PlugBus(std::filesystem::path busDir) : busDir_(std::move(busDir)) {}

    // See devicePath and parseDevicePath (KeyStore.h).
    static std::string devicePath(std::uint16_t vendorId, std::uint16_t productId, std::string_view serial);
    static std::optional<PluggedKey> parse(std::string_view path);

    // See the KeyStore members of the same names.
    std::vector<PluggedKey> pluggedKeys() const;
    std::filesystem::path busFile(std::string_view serial) const;
    std::optional<PlugId> plugId(std::string_view serial) const;
    static std::optional<PlugId> plugIdAt(const std::filesystem::path &busFile);
    // Creates the bus file of the key's device path (the folder exists).
    Status plug(const KeyRecord &key) const;
    // Removes every bus file of that serial; NotFound when none was there.
    Status unplug(std::string_view serial) const;

private:
    std::filesystem::path busDir_;
};

} // namespace simtoken
