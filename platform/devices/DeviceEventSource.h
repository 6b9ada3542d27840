// A source of key arrival and removal events on Linux. USB sources report the device path in the
// Windows form (USB\VID_xxxx&PID_xxxx\serial) so that one parser serves them all; the PC/SC
// source reports cards going into and out of readers by reader name.
#pragma once

#include <QObject>
#include <QString>

class TDeviceEventSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // Every signal is emitted on the thread that owns the source (the user-interface thread).
    void DeviceEvent(bool arrival, const QString &devicePath);
    // A card went into (arrival) or out of the named reader, or its reader came or went with
    // the card inside.
    void CardEvent(bool arrival, const QString &reader);
    // Something an administrator should find in the operation log (a service missing or back).
    void Note(const QString &text);
};
