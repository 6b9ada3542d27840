// Brings the Firefox profiles that were open during a registration or removal up to date once
// Firefox lets go of them. The waiting profiles live in the registration record, so a program
// started later finishes what an earlier one left. While a profile waits, its folder is watched
// for Firefox's lock going away (certstore::ProfileLockWatcher), and looked at again every few
// seconds, for a Firefox that ended without a word (a crash leaves its lock link behind, and a
// child process may keep the lock file open); with nothing waiting there is no watch and no timer.
// Each profile brought up to date, or given up, is said in the operation log.
//
// The record is a file any program of the user can write, so each look reads it once and drops,
// with one rewrite and a line in the log, every waiting line the profile rules refuse
// (certstore::PendingWorkRefusal: a profile no current profile list names, another provider or
// library, a source other than the user's database) and every line whose profile vanished.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

class QTimer;

namespace certstore {
class ProfileLockWatcher;
}

class OpenProfileFollower : public QObject
{
public:
    // Carries out waiting work only for the configured provider (CSPName) and its module library
    // (PKCS11Lib as RegistrationOptionsFor resolves it; may be empty).
    OpenProfileFollower(const QString &provider, const QString &library, QObject *parent = nullptr);
    ~OpenProfileFollower() override;

    // Brings every waiting profile Firefox no longer holds up to date, then watches the rest.
    // Call after each registration or removal, and once at start.
    void update();

    // The profile folders watched now (those still waiting).
    QStringList watchedProfiles() const;

private:
    std::string provider_;
    std::string library_;
    std::unique_ptr<certstore::ProfileLockWatcher> watcher_;
    QTimer *poll_ = nullptr; // runs only while a profile waits
};
