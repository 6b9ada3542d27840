/*
 * Connects a PivCard to a virtual reader over TCP and runs its message loop. connectReader opens
 * the socket, and serveCard then reads one length-prefixed message at a time, resets the card or
 * writes its ATR or response, and returns when the link ends. Commands are handled strictly one
 * after another on the calling thread. Another thread ends the loop by making stopFd readable,
 * which is noticed while waiting for input. The socket stays the caller's to close after serveCard
 * returns.
 */
#include "VpcdLink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace simtoken::piv {
namespace {

constexpr std::uint8_t kPowerOff = 0;
constexpr std::uint8_t kPowerOn = 1;
constexpr std::uint8_t kReset = 2;
constexpr std::uint8_t kGetAtr = 4;

enum class ReadResult
{
    Ok,
    Stopped,
    Closed,
    Failed
};

// Reads exactly `size` bytes, giving up when stopFd becomes readable.
ReadResult readExactly(int socket, int stopFd, std::uint8_t *buffer, std::size_t size, bool atStart)
{
    std::size_t got = 0;
    while (got < size) {
        // The wait has no timeout: only data, an error or stopFd ends it. A size of 0 never gets
        // here and is Ok at once.
        pollfd fds[2] = {{socket, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return ReadResult::Failed;
        }
        // Checked before the socket, so a removal wins over a command that has already arrived.
        // Any event counts, so closing the write end of a pipe stops the link as well.
        if (fds[1].revents)
            return ReadResult::Stopped;
        const ssize_t n = recv(socket, buffer + got, size - got, 0);
        // An end of stream is an orderly close only between two messages, before the first byte of
        // a header; anywhere else a message was cut short.
        if (n == 0)
            return got == 0 && atStart ? ReadResult::Closed : ReadResult::Failed;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return errno == ECONNRESET && got == 0 && atStart ? ReadResult::Closed : ReadResult::Failed;
        }
        got += static_cast<std::size_t>(n);
    }
    return ReadResult::Ok;
}

bool writeMessage(int socket, const Bytes &payload)
{
    // Length and payload go into one buffer so that they leave together. 258 bytes get the prefix
    // 01 02; the two bytes can express at most 65535.
    Bytes message = {static_cast<std::uint8_t>(payload.size() >> 8),
                     static_cast<std::uint8_t>(payload.size())};
    message.insert(message.end(), payload.begin(), payload.end());
    std::size_t sent = 0;
    while (sent < message.size()) {
        // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and by default
        // end the process. A short send continues from where it stopped.
        const ssize_t n = send(socket, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// On success the caller owns the returned descriptor.
int connectReader(std::uint16_t port, std::string &error)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        // The text is taken before close, which may change errno.
        error = std::strerror(errno);
        close(fd);
        return -1;
    }
    // Every answer is one small message: send it at once.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

LinkEnd serveCard(int socket, PivCard &card, int stopFd, std::string &detail)
{
    Bytes payload;
    for (;;) {
        std::uint8_t header[2];
        switch (readExactly(socket, stopFd, header, 2, true)) {
        case ReadResult::Ok:
            break;
        case ReadResult::Stopped:
            detail = "removed";
            return LinkEnd::Stopped;
        case ReadResult::Closed:
            detail = "the reader closed the connection";
            return LinkEnd::ReaderGone;
        case ReadResult::Failed:
            detail = std::string("reading from the reader failed: ") + std::strerror(errno);
            return LinkEnd::Broken;
        }
        const std::size_t size = (std::size_t(header[0]) << 8) | header[1];
        payload.assign(size, 0);
        // atStart is false here because the header has already been read: a reader that closes now
        // counts as Broken, not as ReaderGone.
        switch (readExactly(socket, stopFd, payload.data(), size, false)) {
        case ReadResult::Ok:
            break;
        case ReadResult::Stopped:
            detail = "removed";
            return LinkEnd::Stopped;
        default:
            detail = "the reader's message broke off";
            return LinkEnd::Broken;
        }
        // The length alone tells control codes from APDUs, whose header already takes 4 bytes. The
        // bytes 00 01 04 therefore ask for the ATR. Power and reset codes get no answer.
        if (size == 1) {
            switch (payload[0]) {
            case kPowerOff:
            case kPowerOn:
            case kReset:
                card.reset();
                break;
            case kGetAtr:
                if (!writeMessage(socket, PivCard::atr())) {
                    detail = "the reader took no answer";
                    return LinkEnd::Broken;
                }
                break;
            default:
                break; // an unknown control code has no answer
            }
            continue;
        }
        // An empty message is skipped without an answer.
        if (size == 0)
            continue;
        if (!writeMessage(socket, card.transmit(payload))) {
            detail = "the reader took no answer";
            return LinkEnd::Broken;
        }
    }
}

} // namespace simtoken::piv
