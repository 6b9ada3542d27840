// The device notifier: reports USB key arrival and removal with the product identifier taken
// from the device path, and cards going into and out of readers. Events come from the platform's
// device sources (udev, the simulated key's bus folder, PC/SC) and are delivered on the thread
// that created the notifier.
#pragma once

#include <QObject>
#include <QString>

#include <vector>

class TDeviceEventSource;

class TUSB : public QObject
{
    Q_OBJECT
public:
    // Listens to the platform's default sources.
    explicit TUSB(QObject *parent = nullptr);
    // Listens to the given sources (the notifier takes ownership).
    TUSB(const std::vector<TDeviceEventSource *> &sources, QObject *parent);

    // Product identifier of the device of the last notification; 0 when none was found.
    int pid() const { return pid_; }
    // Device path of the last notification.
    QString devicePath() const { return devicePath_; }

    // Handles one notification: sets pid and raises DeviceArrival or DeviceRemoval.
    void HandleDeviceChange(bool arrival, const QString &devicePath);
    // Handles one card notification: raises CardArrival or CardRemoval.
    void HandleCardChange(bool arrival, const QString &reader);

signals:
    void DeviceArrival(int pid);
    void DeviceRemoval(int pid);
    // A card went into or out of a reader (a card has no product identifier).
    void CardArrival(const QString &reader);
    void CardRemoval(const QString &reader);
    // A source's word for the operation log.
    void SourceNote(const QString &text);

private:
    void Attach(TDeviceEventSource *source);

    int pid_ = 0;
    QString devicePath_;
};
