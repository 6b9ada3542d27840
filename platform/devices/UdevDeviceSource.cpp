/*
 * Turns udev's add and remove events for USB devices into DeviceEvent signals that carry a path
 * built from the product numbers and a serial. The constructor sets up the monitor and a notifier
 * on its socket; when the socket becomes readable, ReadEvents() drains it and hands each device to
 * HandleDevice(), which picks the serial and emits the signal.
 */
#include "UdevDeviceSource.h"

#include <QSocketNotifier>
#include <QStringList>

#include <libudev.h>

QString UsbDevicePath(const QString &product, const QString &serial)
{
    const QStringList parts = product.split(QLatin1Char('/'));
    if (parts.size() >= 2) {
        bool vendorOk = false;
        bool productOk = false;
        const uint vendor = parts[0].toUInt(&vendorOk, 16);
        const uint productId = parts[1].toUInt(&productOk, 16);
        if (vendorOk && productOk && vendor <= 0xFFFF && productId <= 0xFFFF) {
            // Upper-casing comes before the last arg(), so the serial keeps its own case. PRODUCT
            // "1a2/b/100" with serial "x7" gives USB\VID_01A2&PID_000B\x7.
            return QStringLiteral("USB\\VID_%1&PID_%2\\%3")
                .arg(vendor, 4, 16, QLatin1Char('0'))
                .arg(productId, 4, 16, QLatin1Char('0'))
                .toUpper()
                .arg(serial);
        }
    }
    return QStringLiteral("USB\\") + serial;
}

TUdevDeviceSource::TUdevDeviceSource(QObject *parent, const char *netlinkSource) : TDeviceEventSource(parent)
{
    // A step that fails returns with notifier_ still null, and the destructor releases whatever
    // was obtained by then.
    udev_ = udev_new();
    if (!udev_)
        return;
    monitor_ = udev_monitor_new_from_netlink(udev_, netlinkSource);
    if (!monitor_)
        return;
    // The filter runs in the kernel (socket filter): other devices never wake the program.
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0)
        return;
    const int fd = udev_monitor_get_fd(monitor_);
    if (fd < 0)
        return;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TUdevDeviceSource::ReadEvents);
}

TUdevDeviceSource::~TUdevDeviceSource()
{
    // The notifier goes first, because releasing the monitor closes the socket it listens on.
    delete notifier_;
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (udev_)
        udev_unref(udev_);
}

void TUdevDeviceSource::ReadEvents()
{
    // The monitor socket is non-blocking: read until it is empty.
    while (udev_device *device = udev_monitor_receive_device(monitor_)) {
        HandleDevice(device);
        udev_device_unref(device);
    }
}

void TUdevDeviceSource::HandleDevice(udev_device *device)
{
    const char *action = udev_device_get_action(device);
    if (!action)
        return;
    const QByteArray act(action);
    const bool arrival = act == "add";
    if (!arrival && act != "remove")
        return; // bind, unbind and change are no presence changes

    const QString product = QString::fromLatin1(udev_device_get_property_value(device, "PRODUCT"));
    QString serial = QString::fromUtf8(udev_device_get_property_value(device, "ID_SERIAL_SHORT"));
    // The sysfs attribute is read for an arrival only; at removal the device's sysfs folder is
    // already gone.
    if (serial.isEmpty() && arrival)
        serial = QString::fromUtf8(udev_device_get_sysattr_value(device, "serial"));
    if (serial.isEmpty())
        serial = QString::fromUtf8(udev_device_get_sysname(device));
    emit DeviceEvent(arrival, UsbDevicePath(product, serial));
}
