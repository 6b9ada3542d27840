/*
 * Delivers one text over a local socket under a single deadline: the text is framed, written to a
 * server of the same user, and reported as handled only when kFrameAck comes back.
 */
#include "ChannelClient.h"

#include "ChannelFrame.h"
#include "PeerCredentials.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalSocket>

TSendResult SendFrame(const QString &socketPath, const QString &text, int timeoutMs)
{
    if (!QFileInfo::exists(socketPath))
        return TSendResult::NoReceiver;
    if (!FitsInOneFrame(text))
        return TSendResult::NoAcknowledgement; // the receiver would drop it unread
    const QByteArray frame = EncodeFrame(text);

    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
        return TSendResult::NoReceiver;
    // Checked before the write, so another user's server never receives the text.
    if (!PeerIsSameUser(socket.socketDescriptor()))
        return TSendResult::NoReceiver;
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
            return TSendResult::NoAcknowledgement;
    }
    // Without a byte by the deadline or after a hang-up, the result is NoAcknowledgement, although
    // the receiver may still have handled the text.
    while (socket.bytesAvailable() < 1) {
        if (deadline.hasExpired() || socket.state() != QLocalSocket::ConnectedState ||
            !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            break;
    }
    char ack = 0;
    if (socket.bytesAvailable() >= 1 && socket.read(&ack, 1) == 1 && ack == kFrameAck)
        return TSendResult::Handled;
    return TSendResult::NoAcknowledgement;
}
