// Receives framed texts on a local socket in the private runtime folder. Each connection
// carries one text; only peers running as the same user are served. A text is handed to the
// owner synchronously (MessageReceived), then the sender is acknowledged. Malformed, too long
// or truncated messages are dropped and their connection closed.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class QLocalServer;
class QLocalSocket;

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

    // How long a connected peer may take to deliver its message.
    static constexpr int kReadTimeoutMs = 5000;

signals:
    void MessageReceived(const QString &text);

private:
    void Accept();
    void ReadFrom(QLocalSocket *socket);

    QLocalServer *server_ = nullptr;
    QString path_;
    std::vector<QPointer<QLocalSocket>> sockets_;
};
