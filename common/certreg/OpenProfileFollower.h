// Brings the Firefox profiles that were open during a registration or removal up to date once
// Firefox lets go of them. The waiting profiles live in the registration record, so a program
// started later finishes what an earlier one left. While a profile waits, its folder is watched
// for Firefox's lock going away (certstore::ProfileLockWatcher), and looked at again every few
// seconds, for a Firefox that ended without a word (a crash leaves its lock link behind, and a
// child process may keep the lock file open); with nothing waiting there is no watch and no timer. Each
// profile brought up to date, or given up, is said in the operation log.
#pragma once

#include <QObject>
#include <QStringList>
#include <memory>

class QTimer;

namespace certstore {
class ProfileLockWatcher;
}

class OpenProfileFollower : public QObject
{
public:
    explicit OpenProfileFollower(QObject *parent = nullptr);
    ~OpenProfileFollower() override;

    // Brings every waiting profile Firefox no longer holds up to date, then watches the rest.
    // Call after each registration or removal, and once at start.
    void update();

    // The profile folders watched now (those still waiting).
    QStringList watchedProfiles() const;

private:
    std::unique_ptr<certstore::ProfileLockWatcher> watcher_;
    QTimer *poll_ = nullptr; // runs only while a profile waits
};
