#include "FakeFirefox.h"

#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// As Firefox: O_WRONLY|O_CREAT|O_TRUNC, a write lock over the whole file, then the "lock" link
// naming the process; on quitting the link goes first, then the file is closed.
std::function<bool()> TakeProfile(const std::string &dir, const std::shared_ptr<int> &fd)
{
    return [dir, fd] {
        *fd = TakeWriteLock(dir + "/.parentlock", O_WRONLY | O_CREAT | O_TRUNC);
        const std::string target = "127.0.1.1:+" + std::to_string(::getpid());
        return *fd >= 0 && ::symlink(target.c_str(), (dir + "/lock").c_str()) == 0;
    };
}

std::function<void()> LeaveProfile(const std::string &dir, const std::shared_ptr<int> &fd)
{
    return [dir, fd] {
        ::unlink((dir + "/lock").c_str());
        ::close(*fd);
    };
}

} // namespace

FakeFirefox::FakeFirefox(const std::string &profileDir)
    : fd_(std::make_shared<int>(-1)), holder_(TakeProfile(profileDir, fd_), LeaveProfile(profileDir, fd_))
{}
