// Product identifier parsing and the device paths built from udev's PRODUCT property.
#include "DevicePath.h"
#include "UdevDeviceSource.h"

#include <gtest/gtest.h>

namespace {

struct PidCase
{
    const char *path;
    // Zero doubles as the result for a path without a readable identifier, so a genuine PID_0000
    // would look the same.
    int pid;
};

class DevicePathPidTest : public ::testing::TestWithParam<PidCase>
{
};

TEST_P(DevicePathPidTest, ReadsFourHexDigitsAfterFirstMarker)
{
    // The path is streamed so that a failure names the row it came from.
    EXPECT_EQ(DevicePathPid(QString::fromUtf8(GetParam().path)), GetParam().pid) << GetParam().path;
}

// The sign and space rows matter because a general conversion such as QString::toInt accepts both,
// so the four characters must be checked as digits first.
INSTANTIATE_TEST_SUITE_P(
    Paths, DevicePathPidTest,
    ::testing::Values(PidCase{"USB\\VID_1EA8&PID_3000\\SIM0000000000001", 0x3000},
                      PidCase{"\\\\?\\usb#vid_096e&pid_00fe#5&1a2b#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                              254},
                      PidCase{"usb\\vid_1ea8&pid_0a0b\\x", 0x0A0B},  // lower-case marker and digits
                      PidCase{"USB\\VID_1EA8\\NOPRODUCT", 0},        // no marker: 0
                      PidCase{"USB\\VID_1EA8&PID_12G4\\S", 0},       // not hexadecimal
                      PidCase{"USB\\VID_1EA8&PID_-123\\S", 0},       // a sign is no digit
                      PidCase{"USB\\VID_1EA8&PID_ 123\\S", 0},       // nor is a space
                      PidCase{"USB\\PID_0001&PID_0002\\S", 1},       // the first marker counts
                      PidCase{"USB\\SERIALPID_00FF&PID_0002", 0xFF}, // wherever it is
                      PidCase{"USB\\VID_1EA8&PID_3", 3},             // fewer than four characters left
                      PidCase{"USB\\VID_1EA8&PID_", 0},              // none left
                      PidCase{"", 0}));

struct ProductCase
{
    // Vendor, product and a third field, in hexadecimal without leading zeros; the third never
    // reaches the path.
    const char *product;
    const char *serial;
    const char *path;
    int pid;
};

class UsbDevicePathTest : public ::testing::TestWithParam<ProductCase>
{
};

TEST_P(UsbDevicePathTest, BuildsWindowsFormPath)
{
    const ProductCase &c = GetParam();
    const QString path = UsbDevicePath(QString::fromLatin1(c.product), QString::fromLatin1(c.serial));
    EXPECT_EQ(path, QString::fromLatin1(c.path));
    // Reading the built path back ties builder and parser together: product 2 must be padded to
    // PID_0002, since an unpadded PID_2\0000:00:14.0 would offer the parser "2\00", which is not
    // hexadecimal.
    EXPECT_EQ(DevicePathPid(path), c.pid);
}

// Identifiers come out as four upper-case digits, so 96e/fe gives VID_096E&PID_00FE, while the
// serial keeps its case. One bad field drops both identifiers: 1ea8/123456/1 loses its valid
// vendor too.
INSTANTIATE_TEST_SUITE_P(
    Products, UsbDevicePathTest,
    ::testing::Values(ProductCase{"1ea8/3000/100", "SIM0000000000001",
                                  "USB\\VID_1EA8&PID_3000\\SIM0000000000001", 0x3000},
                      ProductCase{"1d6b/2/610", "0000:00:14.0", "USB\\VID_1D6B&PID_0002\\0000:00:14.0", 2},
                      ProductCase{"96e/fe/1", "abc", "USB\\VID_096E&PID_00FE\\abc", 254},
                      ProductCase{"", "1-1", "USB\\1-1", 0}, ProductCase{"zz/3000/1", "1-1", "USB\\1-1", 0},
                      ProductCase{"1ea8/123456/1", "1-1", "USB\\1-1", 0}));

} // namespace
