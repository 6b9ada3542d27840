// One guard per program name, held by the first instance for its lifetime: a lock file in the
// user-private runtime folder, released by the kernel when the holder ends, even after a crash.
// The manager's first instance also listens for a second start's request to come forward.
// The holder watches its folder: when the folder or the lock file goes (a tmp cleaner, rm -rf),
// the folder is made again with the checks of the start and the guard taken again, so that a
// later start still finds this instance.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class TLockFile;
class TChannelServer;
class TFolderWatch;

enum class TInstanceRole : int
{
    Manager, // a second start asks the first to restore and raise its window, then ends
    Monitor  // a second start ends silently
};

class TInstanceGuard : public QObject
{
    Q_OBJECT
public:
    // Opens the guard in the private runtime folder (PrivateRuntimeFolder); nothing is claimed
    // yet.
    explicit TInstanceGuard(const QString &guardName, QObject *parent = nullptr);
    // The same in the given folder; an empty folder means no guard can be had.
    TInstanceGuard(const QString &guardName, const QString &folder, QObject *parent = nullptr);
    ~TInstanceGuard() override;

    // Returns true when this process must end: another instance holds the guard. The first
    // caller claims the guard and returns false. Without a guard (no private folder, a lock
    // file that cannot be taken) the manager runs (false), while the monitor ends (true, said on
    // standard error): two monitors of one user must never run at once.
    bool CheckInstance(TInstanceRole role);

    bool IsHeld() const;

    // How long a second manager waits for the first to take its request.
    static constexpr int kRaiseTimeoutMs = 3000;

signals:
    // The first manager instance: a second start asked this one to come forward.
    void RaiseRequested();
    // The guard's file went and another instance took the guard before this one could take it
    // again: this instance is no longer the first.
    void Lost();

private:
    void SetFolder(const QString &folder);
    void Claimed();
    void TakeAgain();

    QString guardName_;
    // Gives the folder again after it went: the private runtime folder, made again when missing.
    std::function<QString()> chooseFolder_;
    TInstanceRole role_ = TInstanceRole::Monitor;
    TFolderWatch *watch_ = nullptr;
    QString folder_;
    QString lockPath_;
    QString raisePath_;
    std::unique_ptr<TLockFile> lock_;
    TChannelServer *raiseServer_ = nullptr;
};
