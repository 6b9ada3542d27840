/*
 * Uses the lock on a per-serial file as the sign that a key is being served; the text in the file
 * only says where. take() opens and locks it, record() rewrites the text through the held
 * descriptor, and release() or handOver() ends this object's hold. cardPlacement() probes the same
 * lock from outside and reads the text only when the lock is refused.
 */
#include "CardClaim.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace simtoken::piv {
namespace {

CardPlacement parsePlacement(int fd)
{
    CardPlacement p;
    char text[128] = {};
    // One byte less than the buffer is read, so the text stays terminated for sscanf. An empty or
    // half-written file leaves the remaining fields at 0.
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n > 0)
        std::sscanf(text, "reader %d\nport %d\npid %ld", &p.reader, &p.port, &p.pid);
    return p;
}

} // namespace

fs::path cardClaimPath(const KeyStore &store, std::string_view serial)
{
    return store.home() / "cards" / (std::string(serial) + ".card");
}

std::optional<CardPlacement> cardPlacement(const KeyStore &store, std::string_view serial)
{
    // The serial becomes a file name, and cardClaimPath() does not check it.
    if (!validSerial(serial))
        return std::nullopt;
    const int fd = open(cardClaimPath(store, serial).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<CardPlacement> result;
    if (flock(fd, LOCK_SH | LOCK_NB) == 0)
        flock(fd, LOCK_UN); // nobody holds it: a file left by a process that ended
    else if (errno == EWOULDBLOCK)
        result = parsePlacement(fd);
    close(fd);
    return result;
}

Status CardClaim::take(const KeyStore &store, std::string_view serial, CardPlacement *current)
{
    release();
    if (!validSerial(serial))
        return Status::BadArgument;
    std::error_code ec;
    fs::create_directories(store.home() / "cards", ec);
    fs::permissions(store.home() / "cards", fs::perms::owner_all, ec);
    const fs::path path = cardClaimPath(store, serial);
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0)
            return Status::IoError;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool busy = errno == EWOULDBLOCK;
            if (busy && current)
                *current = parsePlacement(fd);
            close(fd);
            return busy ? Status::Busy : Status::IoError;
        }
        // The previous holder may have removed the file between our open and our lock.
        struct stat opened
        {
        }, named{};
        // If the old holder unlinked the file first, our lock is on a nameless inode and another
        // process could create and lock a new file, giving two claims. Comparing inode and device
        // detects this, and the loop opens the name again.
        if (fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
            opened.st_dev == named.st_dev) {
            fd_ = fd;
            path_ = path;
            return Status::Ok;
        }
        close(fd);
    }
    return Status::IoError;
}

bool CardClaim::record(const CardPlacement &placement)
{
    if (fd_ < 0)
        return false;
    const std::string text = "reader " + std::to_string(placement.reader) + "\nport " +
                             std::to_string(placement.port) + "\npid " + std::to_string(placement.pid) + "\n";
    // Truncating first keeps the tail of a longer earlier text from surviving.
    return ftruncate(fd_, 0) == 0 && pwrite(fd_, text.data(), text.size(), 0) == ssize_t(text.size());
}

void CardClaim::release()
{
    if (fd_ < 0)
        return;
    // The name goes while the lock is still held; after a close, another process could have
    // claimed this file and would lose its name.
    unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
}

void CardClaim::handOver()
{
    // A flock belongs to the open file description that a forked child shares, so closing leaves
    // the child's lock standing, where LOCK_UN would end it for both.
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

} // namespace simtoken::piv
