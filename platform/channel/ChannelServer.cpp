#include "ChannelServer.h"

#include "ChannelFrame.h"
#include "PeerCredentials.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>
#include <QtEndian>

namespace {

// Ends a connection without an answer; its socket goes when the event loop comes back.
void Drop(QLocalSocket *socket)
{
    socket->abort();
    socket->deleteLater();
}

} // namespace

TChannelServer::TChannelServer(QObject *parent) : QObject(parent) {}

TChannelServer::~TChannelServer()
{
    Close();
}

bool TChannelServer::Listen(const QString &path)
{
    Close();
    // Listening replaces whatever socket file is at the path, so first make sure no live
    // server answers there; a socket file without one is what a crashed holder leaves.
    const QFileInfo existing(path);
    if (existing.exists() || existing.isSymLink()) {
        QLocalSocket probe;
        probe.connectToServer(path);
        const bool alive = probe.waitForConnected(500);
        probe.abort();
        if (alive || !QLocalServer::removeServer(path))
            return false;
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        delete server_;
        server_ = nullptr;
        return false;
    }
    path_ = path;
    connect(server_, &QLocalServer::newConnection, this, &TChannelServer::Accept);
    return true;
}

void TChannelServer::Close()
{
    // Connections may be inside their own signal handler: let the event loop delete them.
    for (const QPointer<QLocalSocket> &socket : sockets_) {
        if (socket) {
            socket->disconnect(this);
            // The connection whose text is being handled still gets its acknowledgement.
            if (!socket->property("dispatching").toBool())
                socket->abort();
            socket->deleteLater();
        }
    }
    sockets_.clear();
    if (server_) {
        server_->close();
        server_->deleteLater();
        server_ = nullptr;
    }
}

void TChannelServer::Accept()
{
    while (QLocalSocket *socket = server_->nextPendingConnection()) {
        // Owned by the server: take it over so that each connection is deleted on its own.
        socket->setParent(nullptr);
        if (!PeerIsSameUser(socket->socketDescriptor())) {
            Drop(socket);
            continue;
        }
        std::erase_if(sockets_, [](const QPointer<QLocalSocket> &s) { return s.isNull(); });
        sockets_.emplace_back(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that connects and never finishes its message is dropped. Once the message is
        // read the limit is over: a handler may run a modal box far longer, and the sender
        // still waits for its acknowledgement.
        QTimer::singleShot(kReadTimeoutMs, socket, [socket] {
            if (!socket->property("done").toBool())
                Drop(socket);
        });
        if (socket->bytesAvailable() > 0)
            ReadFrom(socket);
    }
}

void TChannelServer::ReadFrom(QLocalSocket *socket)
{
    if (socket->property("done").toBool())
        return;
    if (socket->bytesAvailable() < 4)
        return;
    quint32 length = 0;
    socket->peek(reinterpret_cast<char *>(&length), 4);
    length = qFromLittleEndian(length);
    if (length < 2 || length > kMaxFramePayload || length % 2 != 0) {
        Drop(socket);
        return;
    }
    if (socket->bytesAvailable() < 4 + static_cast<qint64>(length))
        return; // wait for the rest; a peer that closes early is dropped with its socket
    socket->read(4);
    const std::optional<QString> text = DecodePayload(socket->read(length));
    socket->setProperty("done", true);
    if (!text) {
        Drop(socket);
        return;
    }
    const QPointer<QLocalSocket> alive(socket);
    socket->setProperty("dispatching", true);
    emit MessageReceived(*text);
    // The handler may have closed this server or the program's window: touch only what lives.
    if (alive && alive->state() == QLocalSocket::ConnectedState) {
        alive->write(&kFrameAck, 1);
        alive->flush();
        alive->disconnectFromServer();
    }
}
