// A FIFO where the code under test expects a regular file, and a check that the code does not
// block on it. The code runs on a thread of its own; when it has not returned by the deadline,
// the trap opens the FIFO's other end (so that an open() waiting for it returns and a read()
// sees the end), lets the code finish and reports that it blocked.
#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

class FifoTrap
{
public:
    // Makes a FIFO at each path (their folders must exist).
    explicit FifoTrap(std::initializer_list<std::string> paths) : paths_(paths)
    {
        // Code that blocked on opening a FIFO for writing goes on to write to it once freed: a
        // failed write, not the end of the test program.
        std::signal(SIGPIPE, SIG_IGN);
        for (const std::string &path : paths_)
            made_ = made_ && ::mkfifo(path.c_str(), 0600) == 0;
    }

    bool made() const { return made_; }

    // Runs `code`; true when it returned by itself within `ms` milliseconds.
    bool ReturnsWithin(const std::function<void()> &code, int ms = 10000)
    {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            code();
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const bool returned = done;
        // Free the code from whichever end it waits for, until it is done.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done) {
            for (const std::string &path : paths_) {
                for (const int flags : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK}) {
                    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
                    if (fd >= 0)
                        ::close(fd);
                }
            }
            if (std::chrono::steady_clock::now() > giveUp) {
                std::fprintf(stderr, "FifoTrap: the code stays blocked on a FIFO\n");
                std::_Exit(3);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        worker.join();
        return returned;
    }

private:
    std::vector<std::string> paths_;
    bool made_ = true;
};
