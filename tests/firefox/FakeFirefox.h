// A stand-in for a running Firefox on one profile: a child process that locks the profile the
// way Firefox does (the "lock" link naming its process, an fcntl lock on ".parentlock") and lets
// go of it the way Firefox does when it quits (link removed, file closed).
#pragma once

#include "HeldByOtherProcess.h"

#include <memory>
#include <string>

class FakeFirefox
{
public:
    explicit FakeFirefox(const std::string &profileDir);

    bool running() const { return holder_.held(); }
    // Quits: removes the link, closes the file, ends the process.
    void quit() { holder_.release(); }

private:
    std::shared_ptr<int> fd_; // the child's descriptor of ".parentlock"
    HeldByOtherProcess holder_;
};
