// The key record's helpers, the store folder and the store's public functions. The store's
// jobs live in their own classes: LockedFileIo (a key's files under its lock), PlugBus (the bus
// folder), PinRules, SensorEvents, RemoteUnblock and EnvTimeouts.
#include "KeyStore.h"
#include "EnvTimeouts.h"
#include "KeyFile.h"
#include "LockedFileIo.h"
#include "PinRules.h"
#include "PlugBus.h"
#include "RemoteUnblock.h"
#include "SensorEvents.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace simtoken {
namespace {

// Reads and parses a key file whose lock the caller holds; `text` keeps what was read.
Status readKey(const fs::path &path, std::string_view serial, std::string &text, KeyRecord &out)
{
    // The text is handed back along with the record because update compares it later with the
    // changed record.
    if (Status s = LockedFileIo::readFile(path, text); s != Status::Ok)
        return s;
    // The serial number inside must match the one the file is named after, so a key file copied
    // under another name counts as damaged instead of appearing as a second key with the same
    // number.
    if (!parseKey(text, out) || out.serial != serial)
        return Status::Corrupt;
    return Status::Ok;
}

// Walks the text character by character: the high bits of the lead byte give the length, and each
// following byte must start with the bits 10. For 0xE4, shifting right by 4 gives 14, so three
// bytes are expected. A following byte in lead position gives length 0 and is refused.
bool isUtf8Valid(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Catches a character cut off by the end of the text before the loop below reads past it.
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

// The texts are constants, so callers may keep the pointer and must not free it. The switch has no
// default branch; a number outside the enumeration falls through to "unknown".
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

// These names are stored in the key file and read back by modelFromName. Changing one here alone
// would make existing files of that model unreadable.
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

// Exact, case-sensitive match. parseKey takes an empty result as a damaged file, so an unknown
// model is not replaced by a default.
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

// The pointer leads into the vector, so adding or removing pairs can invalidate it. Null means
// that the container has no pair with this number.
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
    // Casting const away is sound here because the other overload only searches, and the result is
    // const again on return.
    return const_cast<Container *>(this)->pair(spec);
}

int FingerRecord::enrolledCount() const
{
    return static_cast<int>(std::count(enrolled.begin(), enrolled.end(), true));
}

// Counts the names and the stored bytes, not their longer hex form in the file. The sum is 64 bits
// wide so that it does not wrap, and a key filled past its size reports 0 rather than a huge
// number: with a total of 1000, 300 used leaves 700 and 1200 used leaves 0.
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

// As with the pairs, the pointer is valid only until the container list changes.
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

// keyPath and lockPath put the serial number into a file name, so it may hold no slash. Refusing a
// leading dot also rules out "." and "..".
bool validSerial(std::string_view serial)
{
    if (serial.empty() || serial.size() > kMaxSerialLength || serial.front() == '.')
        return false;
    return std::all_of(serial.begin(), serial.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

// The limit counts bytes, not characters, so a label in a non-Latin script reaches it sooner.
bool validLabel(std::string_view label)
{
    if (label.empty() || label.size() > kMaxLabelBytes || !isUtf8Valid(label))
        return false;
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and every
    // non-ASCII label would be taken for control characters.
    return std::none_of(label.begin(), label.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The 64 here are bytes too: of characters that take three bytes each, 21 fit. parseKey applies
// this rule on reading, so a name that breaks it must not get into a record.
bool validContainerName(std::string_view name)
{
    if (name.empty() || name.size() > 64 || !isUtf8Valid(name))
        return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string devicePath(std::uint16_t vendorId, std::uint16_t productId, std::string_view serial)
{
    return PlugBus::devicePath(vendorId, productId, serial);
}

std::optional<PluggedKey> parseDevicePath(std::string_view path)
{
    return PlugBus::parse(path);
}

void setPin(PinRecord &pin, std::string_view value)
{
    PinRules::set(pin, value);
}

bool pinMatches(const PinRecord &pin, std::string_view value)
{
    return PinRules::matches(pin, value);
}

// Works on a record the caller already has, so it can run inside a change passed to update.
// KeyStore::verifyPin is the counterpart that starts from a serial number.
PinResult verifyPinInRecord(KeyRecord &key, PinType type, std::string_view value)
{
    return PinRules::verify(key, type, value);
}

PinResult changePinInRecord(KeyRecord &key, PinType type, std::string_view oldPin, std::string_view newPin)
{
    return PinRules::change(key, type, oldPin, newPin);
}

std::optional<SensorEvent> takeSensorEvent(KeyRecord &key, std::int64_t now)
{
    return SensorEvents::takeFrom(key, now);
}

PinResult judgeFingerInRecord(KeyRecord &key, const SensorEvent &event, int *finger)
{
    return SensorEvents::judge(key, event, finger);
}

Bytes unblockResponse(const Bytes &unblockKey, const Bytes &request)
{
    return RemoteUnblock::response(unblockKey, request);
}

Bytes newUnblockRequestInRecord(KeyRecord &key)
{
    return RemoteUnblock::newRequest(key);
}

PinResult remoteUnblockInRecord(KeyRecord &key, const Bytes &response)
{
    return RemoteUnblock::unblock(key, response);
}

Bytes randomBytes(std::size_t n)
{
    Bytes out(n);
    // Asking for 0 bytes returns an empty result without calling the generator.
    if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1)
        std::abort(); // no randomness means no salt and no keys: nothing sensible to continue with
    return out;
}

std::int64_t nowMs()
{
    using namespace std::chrono;
    // Wall-clock time since the epoch, so a stored value still means the same to another process
    // or after a restart. It can jump when the system clock is set, unlike a steady clock.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t lockTimeoutMs()
{
    return EnvTimeouts::lockMs();
}

std::int64_t sensorTimeoutMs(std::int64_t fallbackMs)
{
    return EnvTimeouts::sensorMs(fallbackMs);
}

// Builds the record in memory only; create checks it and writes it. The serial number is used as
// given.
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
    // Takes the last eight characters, or the whole number if it is shorter: SIM0000000000001 has
    // 16, so the label becomes "SimKey 00000001".
    k.label = "SimKey " + std::string(serial.substr(serial.size() > 8 ? serial.size() - 8 : 0));
    // Drawn anew for each record, so no two keys share it.
    k.unblock.key = randomBytes(32);
    return k;
}

// --- KeyStore ---

fs::path KeyStore::defaultHome()
{
    // A variable that is set but empty counts as not set, here and below. This one names the store
    // folder itself, while the next gets a subfolder added.
    if (const char *h = std::getenv("SIMTOKEN_HOME"); h && *h)
        return h;
    if (const char *x = std::getenv("XDG_DATA_HOME"); x && *x)
        return fs::path(x) / "simtoken";
    const char *home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".local/share/simtoken";
}

KeyStore::KeyStore(fs::path home) : home_(std::move(home)) {}

// The caller must have checked the serial number with validSerial, since it goes into the path
// unchanged.
fs::path KeyStore::keyPath(std::string_view serial) const
{
    return keysDir() / (std::string(serial) + ".key");
}

// The lock is a file apart from the key, so it can be taken before the key exists, as create does.
// Its ending keeps it out of the list that serials builds.
fs::path KeyStore::lockPath(std::string_view serial) const
{
    return keysDir() / (std::string(serial) + ".lock");
}

Status KeyStore::ensureFolders() const
{
    for (const fs::path &dir : {home_, keysDir(), busDir()}) {
        std::error_code ec;
        // A folder that is already there is left as it is, permissions included; one made below is
        // opened to its owner only.
        if (fs::is_directory(dir, ec))
            continue;
        fs::create_directories(dir, ec);
        if (ec)
            return Status::IoError;
        ::chmod(dir.c_str(), 0700);
    }
    return Status::Ok;
}

// The caller must hold the key's lock. The target comes from the serial number in the record, so
// that number has to be the one that was locked.
Status KeyStore::writeLocked(const KeyRecord &record) const
{
    return LockedFileIo::writeAtomically(keyPath(record.serial), serializeKey(record));
}

Status KeyStore::create(KeyRecord record) const
{
    // A label the reader would refuse must not be written: the key would read back as damaged.
    if (!validSerial(record.serial) || !validLabel(record.label))
        return Status::BadArgument;
    // The folders must exist before the lock is taken, because the lock file lies in one of them.
    if (Status s = ensureFolders(); s != Status::Ok)
        return s;
    LockedFileIo lock(lockPath(record.serial), true);
    if (!lock.ok())
        return lock.status();
    std::error_code ec;
    // Tested under the lock, so that of two programs creating the same key the second sees the
    // first one's file and does not overwrite it.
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
    // Answers for an unknown key before the lock comes into play.
    if (!fs::exists(keyPath(serial), ec))
        return Status::NotFound;
    LockedFileIo lock(lockPath(serial), false);
    if (!lock.ok())
        return lock.status();
    std::string text;
    return readKey(keyPath(serial), serial, text, out);
}

// Reads, changes and writes under one lock, so no other update can slip in between and be lost. If
// the change returns anything but Ok, nothing is written. A change that must be kept although the
// operation failed, such as a lowered retry counter, therefore has to return Ok and report its
// outcome another way. The callback runs while the lock is held and should be short.
Status KeyStore::update(std::string_view serial, const std::function<Status(KeyRecord &)> &change) const
{
    if (!validSerial(serial))
        return Status::BadArgument;
    std::error_code ec;
    if (!fs::exists(keyPath(serial), ec))
        return Status::NotFound;
    LockedFileIo lock(lockPath(serial), true);
    if (!lock.ok())
        return lock.status();
    std::string text;
    KeyRecord record;
    if (Status s = readKey(keyPath(serial), serial, text, record); s != Status::Ok)
        return s;
    if (Status s = change(record); s != Status::Ok)
        return s;
    // Undoes a change of the serial number, which would send the write to another key's file and
    // outside this lock.
    record.serial = std::string(serial);
    // A change that changed nothing (a right PIN with a full counter) is not written.
    if (serializeKey(record) == text)
        return Status::Ok;
    // Raised only after the comparison, which would otherwise find a difference every time. A
    // stored change thus takes generation 7 to 8, and an update without effect leaves it at 7.
    ++record.generation;
    return writeLocked(record);
}

Status KeyStore::erase(std::string_view serial) const
{
    if (!validSerial(serial))
        return Status::BadArgument;
    // Taken off the bus first, so that the key is not still shown as plugged in once its file is
    // gone. The result is not used: a key that was not plugged in is erased as well.
    unplug(serial);
    LockedFileIo lock(lockPath(serial), true);
    std::error_code ec;
    // remove returns false both for an error and for a file that was not there; the error code
    // tells them apart.
    if (!fs::remove(keyPath(serial), ec))
        return ec ? Status::IoError : Status::NotFound;
    return Status::Ok;
}

std::vector<std::string> KeyStore::serials() const
{
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code form a missing folder gives an empty list instead of an exception, and
    // an error on the way ends the loop with the names found so far.
    for (auto it = fs::directory_iterator(keysDir(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        // "SIM1.key" gives SIM1, while "SIM1.lock" is passed over. The length test drops a file
        // called just ".key", which would leave no serial number.
        if (name.size() > 4 && name.ends_with(".key")) {
            std::string serial = name.substr(0, name.size() - 4);
            if (validSerial(serial))
                out.push_back(serial);
        }
    }
    // Directories are listed in no particular order; sorting gives callers a stable one.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<PluggedKey> KeyStore::pluggedKeys() const
{
    return PlugBus(busDir()).pluggedKeys();
}

fs::path KeyStore::busFile(std::string_view serial) const
{
    return PlugBus(busDir()).busFile(serial);
}

std::optional<PlugId> KeyStore::plugId(std::string_view serial) const
{
    return PlugBus(busDir()).plugId(serial);
}

std::optional<PlugId> KeyStore::plugIdAt(const fs::path &bus)
{
    return PlugBus::plugIdAt(bus);
}

bool KeyStore::isPlugged(std::string_view serial) const
{
    // An empty path from busFile is the sign that the key is not plugged in.
    return !busFile(serial).empty();
}

Status KeyStore::plug(std::string_view serial) const
{
    KeyRecord key;
    // Reading first keeps a missing or damaged key from being plugged in, and supplies the record
    // the bus needs. The key's lock is released again when read returns, so the steps below run
    // without it.
    if (Status s = read(serial, key); s != Status::Ok)
        return s;
    if (Status s = ensureFolders(); s != Status::Ok)
        return s;
    return PlugBus(busDir()).plug(key);
}

Status KeyStore::unplug(std::string_view serial) const
{
    if (!validSerial(serial))
        return Status::BadArgument;
    return PlugBus(busDir()).unplug(serial);
}

PinResult KeyStore::verifyPin(std::string_view serial, PinType type, std::string_view pin) const
{
    // Hands over the store itself, not a record, so the rules can load and save the key by its
    // serial number.
    return PinRules(*this).verify(serial, type, pin);
}

PinResult KeyStore::changePin(std::string_view serial, PinType type, std::string_view oldPin,
                              std::string_view newPin) const
{
    return PinRules(*this).change(serial, type, oldPin, newPin);
}

Status KeyStore::presentSensor(std::string_view serial, SensorKind kind, int finger,
                               std::int64_t delayMs) const
{
    return SensorEvents(*this).present(serial, kind, finger, delayMs);
}

Status KeyStore::takeSensor(std::string_view serial, SensorEvent &out) const
{
    return SensorEvents(*this).take(serial, out);
}

} // namespace simtoken
