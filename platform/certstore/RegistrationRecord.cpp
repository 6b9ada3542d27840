#include "RegistrationRecord.h"

#include "RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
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

std::mutex &noticesMutex()
{
    static std::mutex m;
    return m;
}

std::vector<std::string> &notices()
{
    static std::vector<std::string> list;
    return list;
}

void notice(const std::string &text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::lock_guard lock(noticesMutex());
    notices().push_back(text);
}

// Reads a file of the record. A file far too large, or no regular file, is renamed aside and
// reads as empty; `setAside` receives the new name. False when the file cannot be read.
bool readOrSetAside(const std::string &path, std::string &data, std::string *setAside)
{
    const files::FileFault fault = files::ReadRegularFile(path, RegistrationRecord::kMaxRecordBytes, data);
    if (fault == files::FileFault::None || fault == files::FileFault::Missing)
        return true;
    if (fault != files::FileFault::TooLarge && fault != files::FileFault::NotRegular)
        return false;
    data.clear();
    const std::string aside = path + ".set-aside";
    if (::rename(path.c_str(), aside.c_str()) != 0)
        return false;
    notice("registration record " + path +
           (fault == files::FileFault::TooLarge ? " is far larger than any real one"
                                                : " is not a regular file") +
           ": set aside as " + aside);
    if (setAside)
        *setAside = aside;
    return true;
}

// The lines of `data`, each without its '\n' (a last line without one counts too).
template <typename F> void forEachLine(std::string_view data, F &&f)
{
    while (!data.empty()) {
        const auto end = data.find('\n');
        f(data.substr(0, end));
        if (end == std::string_view::npos)
            break;
        data.remove_prefix(end + 1);
    }
}

std::string_view withoutCr(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// A temporary file of our own: whatever is in its place (a link, a FIFO) is removed first, and it
// is created anew, never opened through a link.
int createTemporary(const std::string &tmp)
{
    ::unlink(tmp.c_str());
    return files::OpenRegularFile(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

} // namespace

std::vector<std::string> TakeRecordNotices()
{
    std::lock_guard lock(noticesMutex());
    std::vector<std::string> out;
    out.swap(notices());
    return out;
}

void SetAsideOversizedRecord(const std::string &recordDir)
{
    RegistrationRecord probe(recordDir);
    auto suspect = [](const std::string &path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 &&
               (!S_ISREG(st.st_mode) ||
                static_cast<std::size_t>(st.st_size) > RegistrationRecord::kMaxRecordBytes);
    };
    if (suspect(probe.filePath()) || suspect(probe.journalPath()))
        probe.lockAndLoad();
}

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

std::string RegistrationRecord::formatOverrideLine(const ProxyOverride &o)
{
    return "P11KIT\t" + escape(o.path) + '\t' + escape(o.provider) + '\t' + std::to_string(o.madeDirs) +
           '\t' + escape(o.text);
}

std::optional<ProxyOverride> RegistrationRecord::parseOverrideLine(std::string_view line)
{
    const auto parts = splitTabs(line);
    if (parts.size() != 5 || parts[0] != "P11KIT")
        return std::nullopt;
    const auto path = unescape(parts[1]);
    const auto provider = unescape(parts[2]);
    const auto text = unescape(parts[4]);
    if (!path || path->empty() || path->front() != '/' || !provider || provider->empty() || !text ||
        parts[3].size() != 1 || parts[3][0] < '0' || parts[3][0] > '9')
        return std::nullopt;
    return ProxyOverride{*path, *provider, parts[3][0] - '0', *text};
}

int32_t RegistrationRecord::lockAndLoad(int waitMs)
{
    if (lockFd_ < 0) {
        const std::string lockPath = dir_ + "/" + kLockName;
        lockFd_ = files::OpenRegularFile(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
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
    overrides_.clear();
    setAside_.clear();
    std::string data;
    // No record yet is an empty record; any other reason it cannot be read is an error.
    if (!readOrSetAside(filePath(), data, &setAside_))
        return StoreRecordFailed;
    forEachLine(data, [&](std::string_view raw) {
        const std::string_view line = withoutCr(raw);
        if (line == kHeader)
            return; // written again by save()
        if (auto entry = parseLine(line))
            entries_.push_back(std::move(*entry));
        else if (auto pending = parsePendingLine(line))
            pending_.push_back(std::move(*pending));
        else if (auto override = parseOverrideLine(line))
            overrides_.push_back(std::move(*override));
        else
            foreignLines_.emplace_back(raw);
    });

    // Entries a series of additions appended before it was cut short; a later line about the
    // same certificate in the same database replaces the earlier one.
    std::string journalData;
    std::string journalAside;
    if (!readOrSetAside(journalPath(), journalData, &journalAside))
        journalData.clear();
    forEachLine(journalData, [&](std::string_view raw) {
        auto entry = parseLine(withoutCr(raw));
        if (!entry)
            return; // a line cut short by the crash
        auto same = std::find_if(entries_.begin(), entries_.end(), [&](const RegistrationEntry &e) {
            return e.databaseDir == entry->databaseDir && e.digest == entry->digest;
        });
        if (same != entries_.end())
            *same = std::move(*entry);
        else
            entries_.push_back(std::move(*entry));
    });
    return StoreOk;
}

bool RegistrationRecord::canSave() const
{
    if (lockFd_ < 0)
        return false;
    const std::string tmp = filePath() + ".tmp";
    const int fd = createTemporary(tmp);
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
        files::OpenRegularFile(journalPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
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
    for (const auto &line : foreignLines_) {
        data += line;
        data += '\n';
    }
    for (const auto &e : entries_)
        data += formatLine(e) + "\n";
    for (const auto &p : pending_)
        data += formatPendingLine(p) + "\n";
    for (const auto &o : overrides_)
        data += formatOverrideLine(o) + "\n";

    const std::string path = filePath();
    const std::string tmp = path + ".tmp";
    const int fd = createTemporary(tmp);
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
