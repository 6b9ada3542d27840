// A source of USB device arrival and removal events on Linux. Each source reports the device
// path in the Windows form (USB\VID_xxxx&PID_xxxx\serial) so that one parser serves them all.
#pragma once

#include <QObject>
#include <QString>

#include <vector>

class TDeviceEventSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // Emitted on the thread that owns the source (the user-interface thread).
    void DeviceEvent(bool arrival, const QString &devicePath);
};

// The sources every program uses: the udev monitor for real USB keys and the watcher of the
// simulated key's bus folder. A source that cannot start stays quiet; it is still returned.
std::vector<TDeviceEventSource *> CreateDeviceEventSources(QObject *parent);
