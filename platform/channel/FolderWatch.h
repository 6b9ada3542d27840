// Tells when a folder, or one of the named entries in it, goes: deleted or moved away (a tmp
// cleaner, a cron job's rm -rf). One inotify descriptor per watch; nothing runs until the
// kernel reports a change, so a watch costs nothing while all is quiet.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;
class QTimer;

class TFolderWatch : public QObject
{
    Q_OBJECT
public:
    explicit TFolderWatch(QObject *parent = nullptr);
    ~TFolderWatch() override;

    // Watches the folder itself and the entries of these names in it; an earlier watch ends.
    // False when the folder cannot be watched.
    bool Watch(const QString &folder, const QStringList &names);
    void Stop();

    // How long changes must have settled before Gone is said: rm -rf takes the entries first,
    // then the folder.
    static constexpr int kSettleMs = 50;

signals:
    // The folder or one of the named entries went; said once per burst of changes. The watch is
    // over once the folder itself went: call Watch again.
    void Gone();

private:
    void ReadEvents();

    int fd_ = -1;
    QStringList names_;
    QSocketNotifier *notifier_ = nullptr;
    QTimer *settle_ = nullptr;
};
