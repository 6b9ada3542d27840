/*
 * Keeps the bus as a folder of empty files whose names carry all that is known of a plugged key.
 * plug writes a name built by devicePath, and pluggedKeys reads the folder back through parse,
 * skipping names that do not fit. Lookups by serial go through that list, so nothing is cached and
 * another process' change shows at the next call.
 */
#include "PlugBus.h"
#include "LockedFileIo.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace simtoken {

std::string PlugBus::devicePath(std::uint16_t vendorId, std::uint16_t productId, std::string_view serial)
{
    char head[32];
    std::snprintf(head, sizeof head, "USB\\VID_%04X&PID_%04X\\", vendorId, productId);
    return std::string(head) + std::string(serial);
}

std::optional<PluggedKey> PlugBus::parse(std::string_view path)
{
    // USB\VID_xxxx&PID_xxxx\SERIAL
    constexpr std::string_view prefix = "USB\\VID_";
    // Vendor digits are at 8 to 11, product digits at 17 to 20, the serial from 22. The size test
    // has to come first: it keeps path[21] and the substr calls in range.
    if (path.size() < 22 || path.substr(0, 8) != prefix || path.substr(12, 5) != "&PID_" || path[21] != '\\')
        return std::nullopt;
    auto hex4 = [](std::string_view s, std::uint16_t &out) {
        unsigned v = 0;
        for (char c : s) {
            // Upper-case digits only, as devicePath prints them: "1EA8" runs 1, 30, 490, 7848,
            // while "1ea8" is refused.
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (d < 0)
                return false;
            v = v * 16 + static_cast<unsigned>(d);
        }
        out = static_cast<std::uint16_t>(v);
        return true;
    };
    PluggedKey key;
    if (!hex4(path.substr(8, 4), key.vendorId) || !hex4(path.substr(17, 4), key.productId))
        return std::nullopt;
    key.serial = std::string(path.substr(22));
    if (!validSerial(key.serial))
        return std::nullopt;
    key.devicePath = std::string(path);
    return key;
}

std::vector<PluggedKey> PlugBus::pluggedKeys() const
{
    std::vector<PluggedKey> out;
    std::error_code ec;
    // A missing folder sets ec and gives an empty list, not an exception; an error midway keeps
    // the keys found so far.
    for (auto it = fs::directory_iterator(busDir_, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (auto key = parse(it->path().filename().string()))
            out.push_back(std::move(*key));
    }
    // std::unique drops neighbours only, so equal serials must be adjacent; the path as second key
    // makes the lowest device path the one that stays.
    std::sort(out.begin(), out.end(), [](const PluggedKey &a, const PluggedKey &b) {
        return a.serial != b.serial ? a.serial < b.serial : a.devicePath < b.devicePath;
    });
    // One key is one device even if a stale file with another product id is left.
    out.erase(std::unique(out.begin(), out.end(),
                          [](const PluggedKey &a, const PluggedKey &b) { return a.serial == b.serial; }),
              out.end());
    return out;
}

fs::path PlugBus::busFile(std::string_view serial) const
{
    for (const auto &k : pluggedKeys()) {
        if (k.serial == serial)
            return busDir_ / k.devicePath;
    }
    return {};
}

std::optional<PlugId> PlugBus::plugId(std::string_view serial) const
{
    const fs::path bus = busFile(serial);
    return bus.empty() ? std::nullopt : plugIdAt(bus);
}

std::optional<PlugId> PlugBus::plugIdAt(const fs::path &bus)
{
    struct stat st
    {
    };
    if (::stat(bus.c_str(), &st) != 0)
        return std::nullopt;
    // An inode number can be reused once its file is removed, so the change time, in nanoseconds,
    // is part of the identity.
    return PlugId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

Status PlugBus::plug(const KeyRecord &key) const
{
    fs::path path = busDir_ / devicePath(key.vendorId, key.productId, key.serial);
    int fd = LockedFileIo::openRegular(path, O_WRONLY | O_CREAT, 0600);
    if (fd < 0)
        return Status::IoError;
    ::close(fd);
    return Status::Ok;
}

Status PlugBus::unplug(std::string_view serial) const
{
    bool removed = false;
    for (const auto &k : pluggedKeys()) {
        if (k.serial == serial) {
            std::error_code ec;
            removed |= fs::remove(busDir_ / k.devicePath, ec);
        }
    }
    return removed ? Status::Ok : Status::NotFound;
}

} // namespace simtoken
