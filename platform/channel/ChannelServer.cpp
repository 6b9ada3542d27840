#include "ChannelServer.h"

#include "ChannelFrame.h"
#include "PeerCredentials.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariant>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Ends a connection without an answer; its socket goes when the event loop comes back.
void Drop(QLocalSocket *socket)
{
    socket->abort();
    socket->deleteLater();
}

} // namespace

TChannelServer::TChannelServer(QObject *parent) : QObject(parent), backoff_(new QTimer(this))
{
    backoff_->setSingleShot(true);
    backoff_->setInterval(kAcceptBackoffMs);
    connect(backoff_, &QTimer::timeout, this, &TChannelServer::UpdateAccepting);
}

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
        if (alive || !QFile::remove(path))
            return false;
    }
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (native.isEmpty() || static_cast<size_t>(native.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    struct stat file = {};
    // Only this user may connect (the folder is private too); the peer is checked on accept.
    if (chmod(native.constData(), 0600) != 0 || lstat(native.constData(), &file) != 0 ||
        listen(fd, kMaxConnections) != 0) {
        ::close(fd);
        unlink(native.constData());
        return false;
    }
    listenFd_ = fd;
    fileDevice_ = file.st_dev;
    fileInode_ = file.st_ino;
    path_ = path;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TChannelServer::Accept);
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
    held_ = 0;
    backoff_->stop();
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        // Remove the socket file only while it is still the one this server made.
        const QByteArray native = QFile::encodeName(path_);
        struct stat file = {};
        if (lstat(native.constData(), &file) == 0 && file.st_dev == fileDevice_ && file.st_ino == fileInode_)
            unlink(native.constData());
    }
}

bool TChannelServer::IsListening() const
{
    struct stat file = {};
    return listenFd_ >= 0 && lstat(QFile::encodeName(path_).constData(), &file) == 0 &&
           file.st_dev == fileDevice_ && file.st_ino == fileInode_;
}

void TChannelServer::Accept()
{
    while (listenFd_ >= 0 && held_ < kMaxConnections) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Out of descriptors or memory: the peer stays queued; try again shortly rather
            // than spin on a listener that keeps reporting it.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                backoff_->start();
            break;
        }
        Serve(fd);
    }
    UpdateAccepting();
}

void TChannelServer::Serve(int fd)
{
    if (!PeerIsSameUser(fd)) {
        ::close(fd);
        return;
    }
    auto *socket = new QLocalSocket;
    if (!socket->setSocketDescriptor(fd)) {
        ::close(fd);
        delete socket;
        return;
    }
    ++held_;
    connect(socket, &QObject::destroyed, this, &TChannelServer::Released);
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
}

void TChannelServer::Released()
{
    if (held_ > 0)
        --held_;
    UpdateAccepting();
}

void TChannelServer::UpdateAccepting()
{
    if (notifier_)
        notifier_->setEnabled(held_ < kMaxConnections && !backoff_->isActive());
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
