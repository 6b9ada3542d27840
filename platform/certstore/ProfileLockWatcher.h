// Tells when Firefox may have let go of a profile: an inotify watch on each watched profile
// folder reports the removal of the "lock" link and the closing of ".parentlock" after writing,
// which Firefox does when it quits (the kernel closes the file when it crashes). Only the
// folder's events wake the process; with no folder watched there is no descriptor at all.
#pragma once

#include <QObject>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace certstore {

class ProfileLockWatcher : public QObject
{
    Q_OBJECT
public:
    explicit ProfileLockWatcher(QObject *parent = nullptr);
    ~ProfileLockWatcher() override;

    // Watches exactly these folders from now on. A folder that cannot be watched is left out.
    void setFolders(const std::vector<std::string> &dirs);
    // The folders watched now.
    std::vector<std::string> folders() const;

signals:
    // One signal for the events read together; the receiver checks the profiles' locks.
    void lockMayBeReleased();

private:
    void readEvents();
    void close();

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::map<int, std::string> watches_; // watch descriptor -> folder
};

} // namespace certstore
