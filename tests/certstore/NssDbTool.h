// Reading an NSS database back the way a person would: through NSS's own certutil. In a
// sanitizer build the tools run with the sanitizer runtimes preloaded, so that they can load the
// simulated key's module a registration put into the database.
#pragma once

#include "HeldByOtherProcess.h"

#include <map>
#include <string>
#include <vector>

namespace nsstool {

struct Result
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

Result Certutil(const std::vector<std::string> &args);
// NSS's modutil, answering its questions (-force is still needed to skip the browser check).
Result Modutil(const std::vector<std::string> &args);

// certutil -L output, as printed.
std::string RawListing(const std::string &dir);

// nickname -> trust strings, one per certificate with that nickname, from certutil -L.
std::map<std::string, std::vector<std::string>> Listing(const std::string &dir);

bool CreateEmptyDb(const std::string &dir);
bool Import(const std::string &dir, const std::string &nickname, const std::string &derPath,
            const std::string &trust);
bool Delete(const std::string &dir, const std::string &nickname);

// Holds SQLite's write lock on a database file (cert9.db) in a child process until released, as
// another program writing the database does.
class DatabaseLock
{
public:
    explicit DatabaseLock(const std::string &file);
    bool locked() const { return holder_.held(); }
    int pid() const { return holder_.pid(); }
    void release() { holder_.release(); }

private:
    HeldByOtherProcess holder_;
};

} // namespace nsstool
