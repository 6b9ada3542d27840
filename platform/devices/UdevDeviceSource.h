// USB arrival and removal from udev: add and remove events of usb/usb_device, read from the
// monitor's netlink socket through a QSocketNotifier (no timer, no thread).
#pragma once

#include "DeviceEventSource.h"

class QSocketNotifier;
struct udev;
struct udev_monitor;
struct udev_device;

// Builds the Windows-form device path from the udev PRODUCT property ("vendor/product/bcd",
// lower-case hexadecimal without padding) and the device's serial number. A PRODUCT that cannot
// be read gives a path without VID/PID, which the parser turns into pid 0.
QString UsbDevicePath(const QString &product, const QString &serial);

class TUdevDeviceSource : public TDeviceEventSource
{
    Q_OBJECT
public:
    // netlinkSource is "udev" (events processed by udevd) in the programs.
    explicit TUdevDeviceSource(QObject *parent = nullptr, const char *netlinkSource = "udev");
    ~TUdevDeviceSource() override;

    // True when the monitor is receiving; false when udev is not available (the source is quiet).
    bool IsActive() const { return notifier_ != nullptr; }

private:
    void ReadEvents();
    void HandleDevice(udev_device *device);

    udev *udev_ = nullptr;
    udev_monitor *monitor_ = nullptr;
    QSocketNotifier *notifier_ = nullptr;
};
