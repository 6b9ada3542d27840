#include "FakeFirefox.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

FakeFirefox::FakeFirefox(const std::string &profileDir) : dir_(profileDir)
{
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
        return;
    const std::string lockFile = dir_ + "/.parentlock";
    const std::string lockLink = dir_ + "/lock";
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(release[1]);
        ::close(ready[0]);
        // As Firefox: O_WRONLY|O_CREAT|O_TRUNC, a write lock over the whole file, then the link.
        const int fd = ::open(lockFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        struct flock lock
        {
        };
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const std::string target = "127.0.1.1:+" + std::to_string(::getpid());
        const bool ok =
            fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 && ::symlink(target.c_str(), lockLink.c_str()) == 0;
        const char c = ok ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        char r;
        (void)!::read(release[0], &r, 1);
        ::unlink(lockLink.c_str());
        ::close(fd);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = '0';
    running_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
    ::close(ready[0]);
}

FakeFirefox::~FakeFirefox()
{
    quit();
}

void FakeFirefox::quit()
{
    if (release_ >= 0) {
        ::close(release_);
        release_ = -1;
    }
    if (pid_ > 0) {
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    running_ = false;
}
