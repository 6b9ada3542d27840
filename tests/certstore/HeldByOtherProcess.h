// Something another process holds, as another program would (a database's lock, Firefox's
// profile lock): `take` runs in a child process, which keeps what it took until released, then
// runs `give` and ends.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

class HeldByOtherProcess
{
public:
    // `take` answers whether it took hold; it and `give` run in the child only.
    explicit HeldByOtherProcess(const std::function<bool()> &take, const std::function<void()> &give = {});
    ~HeldByOtherProcess();
    HeldByOtherProcess(const HeldByOtherProcess &) = delete;
    HeldByOtherProcess &operator=(const HeldByOtherProcess &) = delete;

    bool held() const { return held_; }
    pid_t pid() const { return pid_; }
    // Lets go and waits for the child to end.
    void release();

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// Opens the file with these flags and takes an fcntl write lock over `length` bytes from `start`
// (0: to the end); the descriptor, or -1 when either fails.
int TakeWriteLock(const std::string &file, int openFlags, off_t start = 0, off_t length = 0);
