// libsimtoken-card.so: the process-wide table of the plugged keys' security state (Card.h).
#include "Card.h"

#include <map>
#include <mutex>
#include <string>

namespace {

struct Entry
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changeNs = 0;
    int login = 0;

    // All three values must match, so an entry left from an earlier plugging does not count as a
    // login.
    bool samePlug(std::uint64_t d, std::uint64_t i, std::int64_t c) const
    {
        return device == d && inode == i && changeNs == c;
    }
};

// Guards the table; both exported functions hold it for their whole lookup or change.
std::mutex mutex;
std::map<std::string, Entry> &table()
{
    static std::map<std::string, Entry> entries;
    return entries;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
simtoken_card_login(const char *key, std::uint64_t device, std::uint64_t inode, std::int64_t changeNs)
{
    if (!key)
        return 0;
    // Building the string for the lookup can throw, and no exception may leave a C function; a
    // failure reads as nobody logged in.
    try {
        std::lock_guard lock(mutex);
        auto &entries = table();
        auto it = entries.find(key);
        if (it == entries.end() || !it->second.samePlug(device, inode, changeNs))
            return 0;
        return it->second.login;
    } catch (...) {
        return 0;
    }
}

extern "C" __attribute__((visibility("default"))) void
simtoken_card_set_login(const char *key, std::uint64_t device, std::uint64_t inode, std::int64_t changeNs,
                        int login)
{
    if (!key)
        return;
    try {
        std::lock_guard lock(mutex);
        auto &entries = table();
        // Logging out erases by key alone, whatever plugging the entry has. A login replaces the
        // old entry, so a key has at most one.
        if (login == 0)
            entries.erase(key);
        else
            entries[key] = Entry{device, inode, changeNs, login};
    } catch (...) {
        // Out of memory: the login is not kept, which reads as logged out.
    }
}
