// The product identifier in a USB device path such as USB\VID_1EA8&PID_3000\SIM0000000000001.
#pragma once

#include <QString>

// Upper-cases the path, finds the first "PID_" and reads the (up to) four characters after it
// as a hexadecimal number. Returns 0 when the marker is absent or those characters are not
// all hexadecimal digits.
int DevicePathPid(const QString &devicePath);
