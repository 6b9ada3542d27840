// Watches the simulated key's bus folder: a file that appears there is a key plugged in, a file
// that leaves is a key pulled out; the file name is the device path. Uses inotify on a
// QSocketNotifier, so nothing runs while nothing happens. While the folder does not exist the
// nearest existing parent folder is watched until the folder appears.
#pragma once

#include "DeviceEventSource.h"

#include <QSet>

class QSocketNotifier;

// The bus folder: $SIMTOKEN_HOME/bus, else $XDG_DATA_HOME/simtoken/bus, else
// $HOME/.local/share/simtoken/bus.
QString SimBusFolder();

class TSimBusWatcher : public TDeviceEventSource
{
    Q_OBJECT
public:
    // Files already in the folder at construction are taken as present without an event: the
    // programs' first key search finds those keys.
    explicit TSimBusWatcher(const QString &busFolder, QObject *parent = nullptr);
    ~TSimBusWatcher() override;

    // True while the bus folder itself (not a parent waiting for it) is watched.
    bool WatchesBusFolder() const { return watchingBus_; }
    bool IsActive() const { return notifier_ != nullptr; }

private:
    void ReadEvents();
    void Arm(bool announce);
    void Rescan(bool announce);
    void DropAll();

    QString busFolder_;
    int fd_ = -1;
    int wd_ = -1;
    bool watchingBus_ = false;
    QString watchedPath_;
    QSet<QString> present_;
    QSocketNotifier *notifier_ = nullptr;
};
