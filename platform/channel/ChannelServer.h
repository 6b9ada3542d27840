// Receives framed texts on a local socket in the private runtime folder. Each connection
// carries one text; only peers running as the same user are served. A text is handed to the
// owner synchronously (MessageReceived), then the sender is acknowledged. Malformed, too long
// or truncated messages are dropped and their connection closed.
//
// The server accepts on its own listening socket rather than through QLocalServer, which closes
// its listener and removes the socket file on the first failed accept (out of descriptors):
// here a failed accept pauses accepting briefly, and at most kMaxConnections connections are
// held at once; further peers wait in the listen queue.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <sys/types.h>
#include <vector>

class QLocalSocket;
class QSocketNotifier;
class QTimer;

class TChannelServer : public QObject
{
    Q_OBJECT
public:
    explicit TChannelServer(QObject *parent = nullptr);
    ~TChannelServer() override;

    // Listens on the socket at path. A socket file left by a process that ended is replaced;
    // a path where a live server answers is not taken. False when listening failed.
    bool Listen(const QString &path);
    QString Path() const { return path_; }
    void Close();
    // Whether this server listens and its socket file is still at its path (not deleted, moved
    // or replaced).
    bool IsListening() const;

    // How long a connected peer may take to deliver its message.
    static constexpr int kReadTimeoutMs = 5000;
    // Connections held open at once; senders send one short text each.
    static constexpr int kMaxConnections = 64;
    // Pause after a failed accept (no descriptor left, no memory) before trying again.
    static constexpr int kAcceptBackoffMs = 100;

signals:
    void MessageReceived(const QString &text);

private:
    void Accept();
    void Serve(int fd);
    void ReadFrom(QLocalSocket *socket);
    void Released();
    void UpdateAccepting();

    int listenFd_ = -1;
    dev_t fileDevice_ = 0;
    ino_t fileInode_ = 0;
    QSocketNotifier *notifier_ = nullptr;
    QTimer *backoff_ = nullptr;
    int held_ = 0;
    QString path_;
    std::vector<QPointer<QLocalSocket>> sockets_;
};
