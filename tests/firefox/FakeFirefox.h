// A stand-in for a running Firefox on one profile: a child process that locks the profile the
// way Firefox does (the "lock" link naming its process, an fcntl lock on ".parentlock") and lets
// go of it the way Firefox does when it quits (link removed, file closed).
#pragma once

#include <string>
#include <sys/types.h>

class FakeFirefox
{
public:
    explicit FakeFirefox(const std::string &profileDir);
    ~FakeFirefox();
    FakeFirefox(const FakeFirefox &) = delete;
    FakeFirefox &operator=(const FakeFirefox &) = delete;

    bool running() const { return running_; }
    // Quits: removes the link, closes the file, ends the process.
    void quit();

private:
    std::string dir_;
    pid_t pid_ = -1;
    int release_ = -1;
    bool running_ = false;
};
