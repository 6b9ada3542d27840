#include "RegistrationRecord.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace certstore {
namespace {

constexpr const char *kRecordName = "nss-registrations.txt";
constexpr const char *kLockName = "nss-registrations.lock";
constexpr const char *kJournalName = "nss-registrations.journal";
constexpr const char *kHeader = "# TokenDesk: certificates registered in NSS databases (do not edit)";

std::string escape(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::string> unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::vector<std::string_view> splitTabs(std::string_view line)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            parts.push_back(line.substr(start));
            return parts;
        }
        parts.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

bool isDigest(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool writeAll(int fd, const std::string &data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string_view StoreNameText(StoreName store)
{
    switch (store) {
    case StoreName::Root:
        return "ROOT";
    case StoreName::Ca:
        return "CA";
    case StoreName::My:
        return "MY";
    }
    return "MY";
}

std::optional<StoreName> StoreNameFromText(std::string_view text)
{
    if (text == "ROOT")
        return StoreName::Root;
    if (text == "CA")
        return StoreName::Ca;
    if (text == "MY")
        return StoreName::My;
    return std::nullopt;
}

RegistrationRecord::RegistrationRecord(std::string dir) : dir_(std::move(dir)) {}

RegistrationRecord::~RegistrationRecord()
{
    if (lockFd_ >= 0)
        ::close(lockFd_); // closing the descriptor releases the flock
}

std::string RegistrationRecord::filePath() const
{
    return dir_ + "/" + kRecordName;
}

std::string RegistrationRecord::journalPath() const
{
    return dir_ + "/" + kJournalName;
}

std::string RegistrationRecord::formatLine(const RegistrationEntry &e)
{
    std::string line(StoreNameText(e.store));
    line += '\t';
    line += e.digest;
    line += '\t';
    line += escape(e.databaseDir);
    line += '\t';
    line += escape(e.provider);
    line += '\t';
    line += std::to_string(e.keySpec);
    line += '\t';
    line += escape(e.container);
    if (!e.keySerial.empty()) {
        line += '\t';
        line += escape(e.keySerial);
    }
    return line;
}

std::optional<RegistrationEntry> RegistrationRecord::parseLine(std::string_view line)
{
    const auto parts = splitTabs(line);
    if (parts.size() != 6 && parts.size() != 7)
        return std::nullopt;
    RegistrationEntry e;
    const auto store = StoreNameFromText(parts[0]);
    if (!store || !isDigest(parts[1]))
        return std::nullopt;
    e.store = *store;
    e.digest = std::string(parts[1]);
    const auto db = unescape(parts[2]);
    const auto provider = unescape(parts[3]);
    const auto container = unescape(parts[5]);
    if (!db || db->empty() || !provider || !container)
        return std::nullopt;
    if (parts[4] != "0" && parts[4] != "1" && parts[4] != "2")
        return std::nullopt;
    e.databaseDir = *db;
    e.provider = *provider;
    e.keySpec = parts[4][0] - '0';
    e.container = *container;
    if (parts.size() == 7) {
        const auto serial = unescape(parts[6]);
        if (!serial)
            return std::nullopt;
        e.keySerial = *serial;
    }
    return e;
}

std::string RegistrationRecord::formatPendingLine(const PendingProfile &p)
{
    return "PENDING\t" + escape(p.profileDir) + '\t' + escape(p.sourceDir) + '\t' + escape(p.provider) +
           '\t' + escape(p.library);
}

std::optional<PendingProfile> RegistrationRecord::parsePendingLine(std::string_view line)
{
    const auto parts = splitTabs(line);
    if (parts.size() != 5 || parts[0] != "PENDING")
        return std::nullopt;
    const auto profile = unescape(parts[1]);
    const auto source = unescape(parts[2]);
    const auto provider = unescape(parts[3]);
    const auto library = unescape(parts[4]);
    if (!profile || profile->empty() || !source || source->empty() || !provider || provider->empty() ||
        !library)
        return std::nullopt;
    return PendingProfile{*profile, *source, *provider, *library};
}

int32_t RegistrationRecord::lockAndLoad(int waitMs)
{
    if (lockFd_ < 0) {
        const std::string lockPath = dir_ + "/" + kLockName;
        lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd_ < 0)
            return StoreRecordFailed;
        // Poll rather than block, so that a process stuck while holding the lock cannot hang us.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
                ::close(lockFd_);
                lockFd_ = -1;
                return StoreRecordFailed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    entries_.clear();
    foreignLines_.clear();
    pending_.clear();
    std::ifstream in(filePath(), std::ios::binary);
    // No record yet is an empty record; any other reason to fail is an error.
    if (!in && !(::access(filePath().c_str(), F_OK) != 0 && errno == ENOENT))
        return StoreRecordFailed;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        if (auto entry = parseLine(line))
            entries_.push_back(std::move(*entry));
        else if (auto pending = parsePendingLine(line))
            pending_.push_back(std::move(*pending));
        else
            foreignLines_.push_back(line);
    }
    if (in.bad())
        return StoreRecordFailed;

    // Entries a series of additions appended before it was cut short; a later line about the
    // same certificate in the same database replaces the earlier one.
    std::ifstream journalIn(journalPath(), std::ios::binary);
    while (journalIn && std::getline(journalIn, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto entry = parseLine(line);
        if (!entry)
            continue; // a line cut short by the crash
        auto same = std::find_if(entries_.begin(), entries_.end(), [&](const RegistrationEntry &e) {
            return e.databaseDir == entry->databaseDir && e.digest == entry->digest;
        });
        if (same != entries_.end())
            *same = std::move(*entry);
        else
            entries_.push_back(std::move(*entry));
    }
    return StoreOk;
}

bool RegistrationRecord::canSave() const
{
    if (lockFd_ < 0)
        return false;
    const std::string tmp = filePath() + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(tmp.c_str());
    return true;
}

int32_t RegistrationRecord::journal(const RegistrationEntry &entry)
{
    if (lockFd_ < 0)
        return StoreRecordFailed;
    const int fd =
        ::open(journalPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return StoreRecordFailed;
    // A line left unfinished by an earlier crash would swallow this one: start on a new line.
    const bool ok = writeAll(fd, "\n" + formatLine(entry) + "\n");
    return ::close(fd) == 0 && ok ? StoreOk : StoreRecordFailed;
}

int32_t RegistrationRecord::save()
{
    if (lockFd_ < 0)
        return StoreRecordFailed;
    std::string data = std::string(kHeader) + "\n";
    for (const auto &line : foreignLines_)
        data += line + "\n";
    for (const auto &e : entries_)
        data += formatLine(e) + "\n";
    for (const auto &p : pending_)
        data += formatPendingLine(p) + "\n";

    const std::string path = filePath();
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return StoreRecordFailed;
    const bool written = writeAll(fd, data) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return StoreRecordFailed;
    }
    ::unlink(journalPath().c_str());
    return StoreOk;
}

} // namespace certstore
