#include "KeyStore.h"
#include "KeyFile.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace simtoken {
namespace {

// A test device: few iterations keep every login fast.
constexpr int kPbkdf2Iterations = 2000;

Bytes hashPin(const Bytes &salt, std::string_view pin)
{
    Bytes out(32);
    if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(),
                          static_cast<int>(salt.size()), kPbkdf2Iterations, EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1)
        out.clear();
    return out;
}

// Opens a key's own file without blocking (a FIFO put in its place would block an ordinary
// open) and refuses anything that is not a regular file. -1 with errno set on failure.
int openRegular(const fs::path &path, int flags, mode_t mode = 0)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0)
        return -1;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Holds flock() on a key's lock file for the lifetime of the object. Another process that holds
// the lock is waited for lockTimeoutMs() at most.
class FileLock
{
public:
    FileLock(const fs::path &path, bool exclusive)
    {
        fd_ = openRegular(path, O_RDWR | O_CREAT, 0600);
        if (fd_ < 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lockTimeoutMs());
        auto pause = std::chrono::milliseconds(2);
        for (;;) {
            if (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
                return;
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
                status_ = errno == EWOULDBLOCK ? Status::Busy : Status::IoError;
                break;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
        ::close(fd_);
        fd_ = -1;
    }
    ~FileLock()
    {
        if (fd_ >= 0)
            ::close(fd_); // closing releases the lock
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool ok() const { return fd_ >= 0; }
    // Why the lock was not taken: Busy (held elsewhere too long) or IoError.
    Status status() const { return ok() ? Status::Ok : status_; }

private:
    int fd_ = -1;
    Status status_ = Status::IoError;
};

Status readFile(const fs::path &path, std::string &out)
{
    int fd = openRegular(path, O_RDONLY);
    if (fd < 0)
        return errno == ENOENT ? Status::NotFound : errno == EINVAL ? Status::Corrupt : Status::IoError;
    out.clear();
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return Status::IoError;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > kMaxKeyFileSize) {
            ::close(fd);
            return Status::Corrupt;
        }
    }
    ::close(fd);
    return Status::Ok;
}

// Reads and parses a key file whose lock the caller holds; `text` keeps what was read.
Status readKey(const fs::path &path, std::string_view serial, std::string &text, KeyRecord &out)
{
    if (Status s = readFile(path, text); s != Status::Ok)
        return s;
    if (!parseKey(text, out) || out.serial != serial)
        return Status::Corrupt;
    return Status::Ok;
}

// Writes to a temporary file beside the target, syncs it and renames it over the target, so a
// reader sees either the old or the new file, never a part.
Status writeFileAtomically(const fs::path &path, std::string_view data)
{
    std::string tmpl = path.string() + ".XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return Status::IoError;
    ::fchmod(fd, 0600);
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmpl.c_str());
            return Status::IoError;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(tmpl.c_str());
        return Status::IoError;
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        ::unlink(tmpl.c_str());
        return Status::IoError;
    }
    return Status::Ok;
}

bool isUtf8Valid(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t j = 1; j < n; ++j) {
            if ((static_cast<unsigned char>(s[i + j]) >> 6) != 2)
                return false;
        }
        i += n;
    }
    return true;
}

} // namespace

const char *statusText(Status status)
{
    switch (status) {
    case Status::Ok:
        return "ok";
    case Status::NotFound:
        return "no such key";
    case Status::Exists:
        return "a key with this serial number exists";
    case Status::Corrupt:
        return "the key file is damaged";
    case Status::IoError:
        return "the key store cannot be written or read";
    case Status::BadArgument:
        return "invalid argument";
    case Status::PinIncorrect:
        return "incorrect PIN";
    case Status::PinLocked:
        return "PIN locked";
    case Status::PinLenRange:
        return "PIN length out of range";
    case Status::PinNotSet:
        return "PIN not initialised";
    case Status::NotEnrolled:
        return "finger not enrolled";
    case Status::AlreadyEnrolled:
        return "finger already enrolled";
    case Status::NoRequest:
        return "no unblock request pending";
    case Status::Pending:
        return "nothing presented";
    case Status::CaptureFailed:
        return "capture failed";
    case Status::NotBound:
        return "finger not bound to a certificate";
    case Status::Busy:
        return "the key does not answer (another program holds it)";
    }
    return "unknown";
}

const char *modelName(Model model)
{
    switch (model) {
    case Model::Plain:
        return "plain";
    case Model::Fingerprint:
        return "fingerprint";
    case Model::Vein:
        return "vein";
    }
    return "plain";
}

std::optional<Model> modelFromName(std::string_view name)
{
    if (name == "plain")
        return Model::Plain;
    if (name == "fingerprint")
        return Model::Fingerprint;
    if (name == "vein")
        return Model::Vein;
    return std::nullopt;
}

KeyPair *Container::pair(int spec)
{
    for (auto &p : pairs) {
        if (p.spec == spec)
            return &p;
    }
    return nullptr;
}

const KeyPair *Container::pair(int spec) const
{
    return const_cast<Container *>(this)->pair(spec);
}

int FingerRecord::enrolledCount() const
{
    return static_cast<int>(std::count(enrolled.begin(), enrolled.end(), true));
}

std::uint32_t KeyRecord::freeStorage() const
{
    std::uint64_t used = 0;
    for (const auto &c : containers) {
        used += c.name.size();
        for (const auto &p : c.pairs)
            used += p.id.size() + p.privateKey.size() + p.publicKey.size() + p.certificate.size();
    }
    return used >= totalStorage ? 0 : static_cast<std::uint32_t>(totalStorage - used);
}

Container *KeyRecord::container(std::string_view name)
{
    for (auto &c : containers) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

const Container *KeyRecord::container(std::string_view name) const
{
    return const_cast<KeyRecord *>(this)->container(name);
}

bool validSerial(std::string_view serial)
{
    if (serial.empty() || serial.size() > kMaxSerialLength || serial.front() == '.')
        return false;
    return std::all_of(serial.begin(), serial.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

bool validLabel(std::string_view label)
{
    if (label.empty() || label.size() > kMaxLabelBytes || !isUtf8Valid(label))
        return false;
    return std::none_of(label.begin(), label.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool validContainerName(std::string_view name)
{
    if (name.empty() || name.size() > 64 || !isUtf8Valid(name))
        return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string devicePath(std::uint16_t vendorId, std::uint16_t productId, std::string_view serial)
{
    char head[32];
    std::snprintf(head, sizeof head, "USB\\VID_%04X&PID_%04X\\", vendorId, productId);
    return std::string(head) + std::string(serial);
}

std::optional<PluggedKey> parseDevicePath(std::string_view path)
{
    // USB\VID_xxxx&PID_xxxx\SERIAL
    constexpr std::string_view prefix = "USB\\VID_";
    if (path.size() < 22 || path.substr(0, 8) != prefix || path.substr(12, 5) != "&PID_" || path[21] != '\\')
        return std::nullopt;
    auto hex4 = [](std::string_view s, std::uint16_t &out) {
        unsigned v = 0;
        for (char c : s) {
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (d < 0)
                return false;
            v = v * 16 + static_cast<unsigned>(d);
        }
        out = static_cast<std::uint16_t>(v);
        return true;
    };
    PluggedKey key;
    if (!hex4(path.substr(8, 4), key.vendorId) || !hex4(path.substr(17, 4), key.productId))
        return std::nullopt;
    key.serial = std::string(path.substr(22));
    if (!validSerial(key.serial))
        return std::nullopt;
    key.devicePath = std::string(path);
    return key;
}

void setPin(PinRecord &pin, std::string_view value)
{
    pin.salt = randomBytes(16);
    pin.hash = hashPin(pin.salt, value);
    pin.remaining = pin.maxRetries;
}

bool pinMatches(const PinRecord &pin, std::string_view value)
{
    if (!pin.isSet())
        return false;
    Bytes h = hashPin(pin.salt, value);
    return h.size() == pin.hash.size() && CRYPTO_memcmp(h.data(), pin.hash.data(), h.size()) == 0;
}

PinResult verifyPinInRecord(KeyRecord &key, PinType type, std::string_view value)
{
    PinRecord &pin = key.pin(type);
    if (!pin.isSet())
        return {Status::PinNotSet, 0};
    if (pin.remaining == 0)
        return {Status::PinLocked, 0};
    if (!pinMatches(pin, value)) {
        --pin.remaining;
        return {pin.remaining == 0 ? Status::PinLocked : Status::PinIncorrect, pin.remaining};
    }
    pin.remaining = pin.maxRetries;
    return {Status::Ok, pin.remaining};
}

PinResult changePinInRecord(KeyRecord &key, PinType type, std::string_view oldPin, std::string_view newPin)
{
    PinResult r = verifyPinInRecord(key, type, oldPin);
    if (r.status != Status::Ok)
        return r;
    std::uint32_t mn = type == PinType::User ? key.minPinLength : key.minSoPinLength;
    std::uint32_t mx = type == PinType::User ? key.maxPinLength : key.maxSoPinLength;
    if (newPin.size() < mn || newPin.size() > mx)
        return {Status::PinLenRange, r.remaining};
    setPin(key.pin(type), newPin);
    if (type == PinType::User)
        key.defaultPin = false;
    return {Status::Ok, key.pin(type).remaining};
}

std::optional<SensorEvent> takeSensorEvent(KeyRecord &key, std::int64_t now)
{
    auto &q = key.fingers.pending;
    if (q.empty() || q.front().notBeforeMs > now)
        return std::nullopt;
    SensorEvent e = q.front();
    q.erase(q.begin());
    return e;
}

PinResult judgeFingerInRecord(KeyRecord &key, const SensorEvent &event, int *finger)
{
    FingerRecord &f = key.fingers;
    if (finger)
        *finger = event.kind == SensorKind::Finger ? event.finger : 0;
    if (f.remaining == 0)
        return {Status::PinLocked, 0};
    switch (event.kind) {
    case SensorKind::Fail:
        return {Status::CaptureFailed, f.remaining};
    case SensorKind::AlreadyEnrolled:
        return {Status::AlreadyEnrolled, f.remaining};
    case SensorKind::NotEnrolled:
        return {Status::NotEnrolled, f.remaining};
    case SensorKind::NotBound:
        return {Status::NotBound, f.remaining};
    case SensorKind::Finger:
    case SensorKind::Unknown:
        break;
    }
    if (event.kind == SensorKind::Finger && f.isEnrolled(event.finger)) {
        f.remaining = f.maxRetries;
        return {Status::Ok, f.remaining};
    }
    --f.remaining;
    return {f.remaining == 0 ? Status::PinLocked : Status::PinIncorrect, f.remaining};
}

Bytes unblockResponse(const Bytes &unblockKey, const Bytes &request)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), unblockKey.data(), static_cast<int>(unblockKey.size()), request.data(),
              request.size(), md, &len) ||
        len < kUnblockResponseSize)
        return {};
    return Bytes(md, md + kUnblockResponseSize);
}

Bytes newUnblockRequestInRecord(KeyRecord &key)
{
    key.unblock.request = randomBytes(kUnblockRequestSize);
    return key.unblock.request;
}

PinResult remoteUnblockInRecord(KeyRecord &key, const Bytes &response)
{
    UnblockRecord &u = key.unblock;
    if (u.remaining == 0)
        return {Status::PinLocked, 0};
    if (u.request.empty())
        return {Status::NoRequest, u.remaining};
    Bytes expected = unblockResponse(u.key, u.request);
    u.request.clear(); // one response per request: a wrong guess needs a new request
    if (expected.empty() || response.size() != expected.size() ||
        CRYPTO_memcmp(response.data(), expected.data(), expected.size()) != 0) {
        --u.remaining;
        return {u.remaining == 0 ? Status::PinLocked : Status::PinIncorrect, u.remaining};
    }
    u.remaining = u.maxRetries;
    key.userPin.remaining = key.userPin.maxRetries;
    return {Status::Ok, key.userPin.remaining};
}

Bytes randomBytes(std::size_t n)
{
    Bytes out(n);
    if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1)
        std::abort(); // no randomness means no salt and no keys: nothing sensible to continue with
    return out;
}

std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t lockTimeoutMs()
{
    if (const char *v = std::getenv("SIMTOKEN_LOCK_TIMEOUT_MS"); v && *v) {
        char *end = nullptr;
        long long ms = std::strtoll(v, &end, 10);
        if (*end == '\0' && ms >= 0 && ms <= 60000)
            return ms;
    }
    return 3000;
}

std::int64_t sensorTimeoutMs(std::int64_t fallbackMs)
{
    if (const char *v = std::getenv("SIMTOKEN_SENSOR_TIMEOUT_MS"); v && *v) {
        char *end = nullptr;
        long long ms = std::strtoll(v, &end, 10);
        if (*end == '\0' && ms >= 0 && ms <= 600000)
            return ms;
    }
    return fallbackMs;
}

KeyRecord makeKeyRecord(std::string_view serial, Model model)
{
    KeyRecord k;
    k.serial = std::string(serial);
    k.model = model;
    switch (model) {
    case Model::Plain:
        k.productId = kPidPlain;
        k.modelText = "SimKey Plain";
        break;
    case Model::Fingerprint:
        k.productId = kPidFingerprint;
        k.modelText = "SimKey Finger";
        break;
    case Model::Vein:
        k.productId = kPidVein;
        k.modelText = "SimKey Vein";
        break;
    }
    k.label = "SimKey " + std::string(serial.substr(serial.size() > 8 ? serial.size() - 8 : 0));
    k.unblock.key = randomBytes(32);
    return k;
}

// --- KeyStore ---

fs::path KeyStore::defaultHome()
{
    if (const char *h = std::getenv("SIMTOKEN_HOME"); h && *h)
        return h;
    if (const char *x = std::getenv("XDG_DATA_HOME"); x && *x)
        return fs::path(x) / "simtoken";
    const char *home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".local/share/simtoken";
}

KeyStore::KeyStore(fs::path home) : home_(std::move(home)) {}

fs::path KeyStore::keyPath(std::string_view serial) const
{
    return keysDir() / (std::string(serial) + ".key");
}

fs::path KeyStore::lockPath(std::string_view serial) const
{
    return keysDir() / (std::string(serial) + ".lock");
}

Status KeyStore::ensureFolders() const
{
    for (const fs::path &dir : {home_, keysDir(), busDir()}) {
        std::error_code ec;
        if (fs::is_directory(dir, ec))
            continue;
        fs::create_directories(dir, ec);
        if (ec)
            return Status::IoError;
        ::chmod(dir.c_str(), 0700);
    }
    return Status::Ok;
}

Status KeyStore::writeLocked(const KeyRecord &record) const
{
    return writeFileAtomically(keyPath(record.serial), serializeKey(record));
}

Status KeyStore::create(KeyRecord record) const
{
    // A label the reader would refuse must not be written: the key would read back as damaged.
    if (!validSerial(record.serial) || !validLabel(record.label))
        return Status::BadArgument;
    if (Status s = ensureFolders(); s != Status::Ok)
        return s;
    FileLock lock(lockPath(record.serial), true);
    if (!lock.ok())
        return lock.status();
    std::error_code ec;
    if (fs::exists(keyPath(record.serial), ec))
        return Status::Exists;
    record.generation = 1;
    return writeLocked(record);
}

Status KeyStore::read(std::string_view serial, KeyRecord &out) const
{
    if (!validSerial(serial))
        return Status::BadArgument;
    std::error_code ec;
    if (!fs::exists(keyPath(serial), ec))
        return Status::NotFound;
    FileLock lock(lockPath(serial), false);
    if (!lock.ok())
        return lock.status();
    std::string text;
    return readKey(keyPath(serial), serial, text, out);
}

Status KeyStore::update(std::string_view serial, const std::function<Status(KeyRecord &)> &change) const
{
    if (!validSerial(serial))
        return Status::BadArgument;
    std::error_code ec;
    if (!fs::exists(keyPath(serial), ec))
        return Status::NotFound;
    FileLock lock(lockPath(serial), true);
    if (!lock.ok())
        return lock.status();
    std::string text;
    KeyRecord record;
    if (Status s = readKey(keyPath(serial), serial, text, record); s != Status::Ok)
        return s;
    if (Status s = change(record); s != Status::Ok)
        return s;
    record.serial = std::string(serial);
    // A change that changed nothing (a right PIN with a full counter) is not written.
    if (serializeKey(record) == text)
        return Status::Ok;
    ++record.generation;
    return writeLocked(record);
}

Status KeyStore::erase(std::string_view serial) const
{
    if (!validSerial(serial))
        return Status::BadArgument;
    unplug(serial);
    FileLock lock(lockPath(serial), true);
    std::error_code ec;
    if (!fs::remove(keyPath(serial), ec))
        return ec ? Status::IoError : Status::NotFound;
    return Status::Ok;
}

std::vector<std::string> KeyStore::serials() const
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(keysDir(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() > 4 && name.ends_with(".key")) {
            std::string serial = name.substr(0, name.size() - 4);
            if (validSerial(serial))
                out.push_back(serial);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<PluggedKey> KeyStore::pluggedKeys() const
{
    std::vector<PluggedKey> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(busDir(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (auto key = parseDevicePath(it->path().filename().string()))
            out.push_back(std::move(*key));
    }
    std::sort(out.begin(), out.end(), [](const PluggedKey &a, const PluggedKey &b) {
        return a.serial != b.serial ? a.serial < b.serial : a.devicePath < b.devicePath;
    });
    // One key is one device even if a stale file with another product id is left.
    out.erase(std::unique(out.begin(), out.end(),
                          [](const PluggedKey &a, const PluggedKey &b) { return a.serial == b.serial; }),
              out.end());
    return out;
}

fs::path KeyStore::busFile(std::string_view serial) const
{
    for (const auto &k : pluggedKeys()) {
        if (k.serial == serial)
            return busDir() / k.devicePath;
    }
    return {};
}

std::optional<PlugId> KeyStore::plugId(std::string_view serial) const
{
    const fs::path bus = busFile(serial);
    return bus.empty() ? std::nullopt : plugIdAt(bus);
}

std::optional<PlugId> KeyStore::plugIdAt(const fs::path &bus)
{
    struct stat st
    {
    };
    if (::stat(bus.c_str(), &st) != 0)
        return std::nullopt;
    return PlugId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

bool KeyStore::isPlugged(std::string_view serial) const
{
    return !busFile(serial).empty();
}

Status KeyStore::plug(std::string_view serial) const
{
    KeyRecord key;
    if (Status s = read(serial, key); s != Status::Ok)
        return s;
    if (Status s = ensureFolders(); s != Status::Ok)
        return s;
    fs::path path = busDir() / devicePath(key.vendorId, key.productId, key.serial);
    int fd = openRegular(path, O_WRONLY | O_CREAT, 0600);
    if (fd < 0)
        return Status::IoError;
    ::close(fd);
    return Status::Ok;
}

Status KeyStore::unplug(std::string_view serial) const
{
    if (!validSerial(serial))
        return Status::BadArgument;
    bool removed = false;
    for (const auto &k : pluggedKeys()) {
        if (k.serial == serial) {
            std::error_code ec;
            removed |= fs::remove(busDir() / k.devicePath, ec);
        }
    }
    return removed ? Status::Ok : Status::NotFound;
}

PinResult KeyStore::verifyPin(std::string_view serial, PinType type, std::string_view pin) const
{
    PinResult result{Status::IoError, 0};
    Status s = update(serial, [&](KeyRecord &k) {
        result = verifyPinInRecord(k, type, pin);
        // Nothing changes on a locked or unset PIN, or on a right PIN with a full counter.
        return Status::Ok;
    });
    if (s != Status::Ok)
        return {s, 0};
    return result;
}

PinResult KeyStore::changePin(std::string_view serial, PinType type, std::string_view oldPin,
                              std::string_view newPin) const
{
    PinResult result{Status::IoError, 0};
    Status s = update(serial, [&](KeyRecord &k) {
        result = changePinInRecord(k, type, oldPin, newPin);
        return Status::Ok;
    });
    if (s != Status::Ok)
        return {s, 0};
    return result;
}

Status KeyStore::presentSensor(std::string_view serial, SensorKind kind, int finger,
                               std::int64_t delayMs) const
{
    if ((kind == SensorKind::Finger && (finger < 1 || finger > kFingerCount)) || delayMs < 0)
        return Status::BadArgument;
    return update(serial, [&](KeyRecord &k) {
        if (!hasSensor(k.model))
            return Status::BadArgument;
        if (k.fingers.pending.size() >= 64)
            return Status::BadArgument;
        k.fingers.pending.push_back({kind, kind == SensorKind::Finger ? finger : 0, nowMs() + delayMs});
        return Status::Ok;
    });
}

Status KeyStore::takeSensor(std::string_view serial, SensorEvent &out) const
{
    // Look first under the shared lock, so that polling does not rewrite the file.
    KeyRecord peek;
    if (Status s = read(serial, peek); s != Status::Ok)
        return s;
    std::int64_t now = nowMs();
    if (peek.fingers.pending.empty() || peek.fingers.pending.front().notBeforeMs > now)
        return Status::Pending;
    bool found = false;
    Status s = update(serial, [&](KeyRecord &k) {
        auto e = takeSensorEvent(k, now);
        if (!e)
            return Status::Pending;
        out = *e;
        found = true;
        return Status::Ok;
    });
    if (s != Status::Ok)
        return s;
    return found ? Status::Ok : Status::Pending;
}

} // namespace simtoken
