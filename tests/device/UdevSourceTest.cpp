// The udev source against the real libudev monitor. Without udevd (as on build machines) no
// real events arrive, but a process with CAP_NET_ADMIN can put a synthetic device event onto
// the udev netlink group in libudev's own wire format; the monitor accepts it as it accepts
// udevd's (the sender must be root). Elsewhere this test is skipped.
#include "UdevDeviceSource.h"

#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// libudev's hash of subsystem and device type names (MurmurHash2, seed 0); its socket filter
// drops messages whose header hashes do not match the monitor's filter.
uint32_t MurmurHash2(const char *key, int len)
{
    const uint32_t m = 0x5bd1e995;
    uint32_t h = static_cast<uint32_t>(len);
    const auto *data = reinterpret_cast<const unsigned char *>(key);
    while (len >= 4) {
        uint32_t k;
        std::memcpy(&k, data, 4);
        k *= m;
        k ^= k >> 24;
        k *= m;
        h *= m;
        h ^= k;
        data += 4;
        len -= 4;
    }
    switch (len) {
    case 3:
        h ^= data[2] << 16;
        [[fallthrough]];
    case 2:
        h ^= data[1] << 8;
        [[fallthrough]];
    case 1:
        h ^= data[0];
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

uint32_t NameHash(const char *s)
{
    return MurmurHash2(s, static_cast<int>(std::strlen(s)));
}

struct MonitorHeader
{
    char prefix[8];
    uint32_t magic;
    uint32_t headerSize;
    uint32_t propertiesOffset;
    uint32_t propertiesLength;
    uint32_t subsystemHash;
    uint32_t devtypeHash;
    uint32_t tagBloomHigh;
    uint32_t tagBloomLow;
};

// Sends one device event to the udev group; returns errno (0 on success).
int SendUdevEvent(const char *action, const char *devtype, const std::vector<std::string> &extra)
{
    static int seqnum = 1000;
    std::string props;
    auto add = [&](const std::string &p) { props.append(p).push_back('\0'); };
    add(std::string("ACTION=") + action);
    add("DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-9");
    add("SUBSYSTEM=usb");
    add(std::string("DEVTYPE=") + devtype);
    add("SEQNUM=" + std::to_string(++seqnum));
    add("USEC_INITIALIZED=1");
    for (const std::string &p : extra)
        add(p);

    MonitorHeader h{};
    std::memcpy(h.prefix, "libudev", 8);
    h.magic = htonl(0xfeedcafe);
    h.headerSize = sizeof h;
    h.propertiesOffset = sizeof h;
    h.propertiesLength = static_cast<uint32_t>(props.size());
    h.subsystemHash = htonl(NameHash("usb"));
    h.devtypeHash = htonl(NameHash(devtype));
    std::string message(reinterpret_cast<const char *>(&h), sizeof h);
    message += props;

    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        return errno;
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_groups = 2; // the udev group
    const ssize_t n =
        sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    const int err = n < 0 ? errno : 0;
    close(fd);
    return err;
}

TEST(UdevSourceTest, SyntheticUsbDeviceEvents)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "sending on the udev netlink group needs root";
    TUdevDeviceSource source;
    if (!source.IsActive())
        GTEST_SKIP() << "libudev monitor not available here";
    std::vector<std::pair<bool, QString>> events;
    QObject::connect(&source, &TDeviceEventSource::DeviceEvent,
                     [&](bool arrival, const QString &path) { events.emplace_back(arrival, path); });

    const int err = SendUdevEvent("add", "usb_device", {"PRODUCT=1ea8/3000/100", "ID_SERIAL_SHORT=K1"});
    if (err == EPERM || err == EACCES)
        GTEST_SKIP() << "netlink send not permitted: " << std::strerror(err);
    ASSERT_EQ(err, 0) << std::strerror(err);
    // Filtered out: an interface of the device, and actions that are no presence change.
    ASSERT_EQ(SendUdevEvent("add", "usb_interface", {"PRODUCT=1ea8/3001/100"}), 0);
    ASSERT_EQ(SendUdevEvent("bind", "usb_device", {"PRODUCT=1ea8/3002/100"}), 0);
    // Removal carries no serial attribute any more: the sysfs name stands in for it.
    ASSERT_EQ(SendUdevEvent("remove", "usb_device", {"PRODUCT=96e/fe/1"}), 0);
    // A last arrival closes the run: the group delivers in order, so an event that slipped
    // through the filter would come before it.
    ASSERT_EQ(SendUdevEvent("add", "usb_device", {"PRODUCT=1ea8/3000/100", "ID_SERIAL_SHORT=K3"}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() >= 3; }, 5000));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], std::make_pair(true, QStringLiteral("USB\\VID_1EA8&PID_3000\\K1")));
    EXPECT_EQ(events[1], std::make_pair(false, QStringLiteral("USB\\VID_096E&PID_00FE\\1-9")));
    EXPECT_EQ(events[2], std::make_pair(true, QStringLiteral("USB\\VID_1EA8&PID_3000\\K3")));
}

} // namespace
