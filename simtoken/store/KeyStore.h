// The simulated USB key's store: one file per key in a store folder, shared by the PKCS#11
// module, the SKF library and the `simtoken` command.
//
// Layout of the store folder (KeyStore::home()):
//   keys/<SERIAL>.key   the key record (text, see KeyFile.h), replaced atomically on every write
//   keys/<SERIAL>.lock  lock file; flock() on it serialises every read and write of that key
//   bus/<device path>   a plugged key: file named "USB\VID_1EA8&PID_3000\<SERIAL>" (backslashes
//                       are part of the file name); it appears on insert and leaves on remove
//   ca/                 the store's own certificate authority (used by the command only)
//
// Every operation that changes a key runs as one read-modify-write under the key's exclusive
// lock (KeyStore::update), so two processes never lose each other's changes and a reader never
// sees a half-written file. Key and lock files are opened without blocking and must be
// regular files (a FIFO in their place is a damaged key, not a wait), and a lock held by another
// process is waited for at most lockTimeoutMs() (then Busy). PIN checks (verifyPinInRecord) are shared by the
// PKCS#11 and the SKF side so that both count against the same retry counter.
//
// KeyStore is the interface the modules, the command and the tests use; its jobs sit in their
// own classes: LockedFileIo (locked file reads and writes), PlugBus (the bus folder), PinRules,
// SensorEvents, RemoteUnblock and EnvTimeouts (time limits from the environment).
//
// This is a test and demo device: PINs are stored as salted PBKDF2-HMAC-SHA256 hashes with a low
// iteration count, and private keys are kept in the clear inside the key file (mode 0600).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simtoken {

using Bytes = std::vector<std::uint8_t>;

// USB vendor identifier of every simulated key.
inline constexpr std::uint16_t kVendorId = 0x1EA8;
// Default USB product identifiers per model.
inline constexpr std::uint16_t kPidPlain = 0x3000;
inline constexpr std::uint16_t kPidFingerprint = 0x3001;
inline constexpr std::uint16_t kPidVein = 0x3002;

inline constexpr std::size_t kMaxSerialLength = 32;
inline constexpr std::size_t kMaxLabelBytes = 32; // token label field of PKCS#11
inline constexpr int kFingerCount = 10;           // fingers are numbered 1..10
inline constexpr std::size_t kUnblockRequestSize = 8;
inline constexpr std::size_t kUnblockResponseSize = 16;

// Results of store operations.
enum class Status
{
    Ok,
    NotFound,     // no key file for this serial
    Exists,       // create: a key with this serial already exists
    Corrupt,      // the key file cannot be read as a key record (unusable key)
    IoError,      // the file system refused (folder, lock, write, rename)
    BadArgument,  // an argument is out of range (serial, PIN length, finger number...)
    PinIncorrect, // wrong PIN or finger; a retry was counted
    PinLocked,    // no retry left
    PinLenRange,  // new PIN shorter or longer than the key allows
    PinNotSet,    // the key has no such PIN (not initialised)
    NotEnrolled,  // finger not enrolled
    AlreadyEnrolled,
    NoRequest,     // remote unblock: no pending request
    Pending,       // sensor: nothing presented yet
    CaptureFailed, // sensor: the capture failed (counts no retry)
    NotBound,      // sensor: the finger is not bound to a certificate
    Busy           // another process held the key's lock longer than the time limit
};
const char *statusText(Status status);

// Capability of a key: plain, with a fingerprint sensor or with a finger-vein sensor.
enum class Model : int
{
    Plain = 0,
    Fingerprint = 1,
    Vein = 2
};
const char *modelName(Model model);                        // "plain", "fingerprint", "vein"
std::optional<Model> modelFromName(std::string_view name); // inverse of modelName
inline bool hasSensor(Model m)
{
    return m != Model::Plain;
}

enum class KeyAlg : int
{
    Rsa = 0,
    Ec = 3
}; // values match the token library's key algorithm
enum class PinType
{
    User,
    So
};

// A PIN: salted hash plus retry counters. Locked when no retry is left.
struct PinRecord
{
    Bytes salt; // 16 random bytes
    Bytes hash; // PBKDF2-HMAC-SHA256 of the PIN; empty while no PIN is set
    std::uint32_t maxRetries = 10;
    std::uint32_t remaining = 10;

    bool isSet() const { return !hash.empty(); }
    bool locked() const { return isSet() && remaining == 0; }
};

// One key pair of a container, or a certificate kept without its key (a CA certificate).
struct KeyPair
{
    int spec = 2; // 1 exchange, 2 signature
    KeyAlg alg = KeyAlg::Rsa;
    Bytes id;          // CKA_ID shared by the key objects and the certificate
    Bytes privateKey;  // PKCS#8 DER; empty for a certificate kept without its key
    Bytes publicKey;   // SubjectPublicKeyInfo DER; empty when there is no key
    Bytes certificate; // X.509 DER; may be empty (a key pair without certificate)
};

// A container: a name and at most one entry per key spec.
struct Container
{
    std::string name; // UTF-8, 1..64 bytes, may contain spaces
    std::vector<KeyPair> pairs;

    KeyPair *pair(int spec);
    const KeyPair *pair(int spec) const;
};

// What the simulated sensor reads next (written by `simtoken finger ...`). The last three are
// verdicts the sensor gives instead of a finger number; none of them counts a retry.
enum class SensorKind : int
{
    Finger = 0,          // the finger `finger` is presented
    Unknown = 1,         // a finger that is not enrolled
    Fail = 2,            // the capture fails
    AlreadyEnrolled = 3, // "finger already enrolled"
    NotEnrolled = 4,     // "finger not enrolled"
    NotBound = 5         // "finger not bound to a certificate"
};
inline constexpr int kLastSensorKind = 5;
struct SensorEvent
{
    SensorKind kind = SensorKind::Finger;
    int finger = 0;               // 1..10 for SensorKind::Finger, else 0
    std::int64_t notBeforeMs = 0; // milliseconds since the epoch; invisible before that time
};

// Fingerprint (or finger-vein) state of a key with a sensor.
struct FingerRecord
{
    std::array<bool, kFingerCount> enrolled{}; // index 0 = finger 1
    std::uint32_t maxRetries = 5;              // fingerprint verification retries
    std::uint32_t remaining = 5;
    std::uint32_t captureMode = 3;    // captures needed to enrol one finger
    int enrollFinger = 0;             // finger whose enrolment is in progress, 0 none
    std::uint32_t enrollCaptures = 0; // accepted captures of that enrolment so far
    std::vector<SensorEvent> pending; // presentations not yet read, oldest first

    bool isEnrolled(int finger) const
    {
        return finger >= 1 && finger <= kFingerCount && enrolled[finger - 1];
    }
    int enrolledCount() const;
};

// Remote unblock: the help desk knows `key`; the response to a request is
// unblockResponse(key, request).
struct UnblockRecord
{
    Bytes key;                     // 32 random bytes
    Bytes request;                 // the pending 8-byte request; empty when none
    std::uint32_t maxRetries = 10; // wrong responses allowed before remote unblock is refused
    std::uint32_t remaining = 10;
};

// The whole key.
struct KeyRecord
{
    std::string serial; // 1..32 of [A-Za-z0-9._-], not starting with '.'
    std::string label;  // UTF-8, up to 32 bytes
    std::string manufacturer = "Simtoken Project";
    std::string modelText; // product model shown to users, e.g. "SimKey Plain"
    Model model = Model::Plain;
    std::uint16_t vendorId = kVendorId;
    std::uint16_t productId = kPidPlain;
    std::uint32_t minPinLength = 6;
    std::uint32_t maxPinLength = 16;
    std::uint32_t minSoPinLength = 6;
    std::uint32_t maxSoPinLength = 16;
    PinRecord userPin;
    PinRecord soPin;
    bool defaultPin = false; // the user PIN still has its initial value
    bool initialised = true;
    std::uint32_t totalStorage = 65536;
    std::uint16_t hardwareVersion = 0x0100; // major in the high byte, minor in the low byte
    std::uint16_t firmwareVersion = 0x0201;
    std::vector<Container> containers;
    FingerRecord fingers;
    UnblockRecord unblock;
    std::uint64_t generation = 0; // raised by every write, so readers can tell a changed key

    std::uint32_t freeStorage() const; // total minus the bytes held by the containers
    Container *container(std::string_view name);
    const Container *container(std::string_view name) const;
    PinRecord &pin(PinType t) { return t == PinType::User ? userPin : soPin; }
    const PinRecord &pin(PinType t) const { return t == PinType::User ? userPin : soPin; }
};

// One plugging of a key: the identity of its bus file. Plugging in again makes a new file, so a
// key pulled out and plugged in again is another plugging even between two looks.
struct PlugId
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changeNs = 0;
    bool operator==(const PlugId &) const = default;
};

// A key whose device file is in the bus folder.
struct PluggedKey
{
    std::string serial;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string devicePath; // the file name, "USB\VID_xxxx&PID_xxxx\SERIAL"
};

// Outcome of a PIN or finger check.
struct PinResult
{
    Status status = Status::Ok;
    std::uint32_t remaining = 0; // retries left after the check
};

// --- helpers on a record (no file access; use inside KeyStore::update) ---

bool validSerial(std::string_view serial);
// A token label: UTF-8, 1..32 bytes, no control characters.
bool validLabel(std::string_view label);
bool validContainerName(std::string_view name);
// "USB\VID_1EA8&PID_3000\SERIAL" (upper-case hexadecimal).
std::string devicePath(std::uint16_t vendorId, std::uint16_t productId, std::string_view serial);
// Parses a device path made by devicePath(); nullopt for anything else.
std::optional<PluggedKey> parseDevicePath(std::string_view path);

// Sets a PIN (new salt), resets its retry counter. Does not check length limits.
void setPin(PinRecord &pin, std::string_view value);
// Compares without counting.
bool pinMatches(const PinRecord &pin, std::string_view value);
// The one PIN check of the key: Locked when no retry is left; a wrong PIN lowers the counter
// (PinIncorrect, or PinLocked when it reaches 0); a right PIN resets it. PinNotSet when the key
// has no such PIN. The caller saves the record (KeyStore::update saves when Ok is returned, so
// use KeyStore::verifyPin or return Ok from the update function and carry the result out).
PinResult verifyPinInRecord(KeyRecord &key, PinType type, std::string_view pin);
// Checks the old PIN (counting), checks the new PIN's length, sets it. A change of the user PIN
// clears the default-PIN flag.
PinResult changePinInRecord(KeyRecord &key, PinType type, std::string_view oldPin, std::string_view newPin);

// Takes the oldest sensor presentation visible at nowMs; nullopt when there is none.
std::optional<SensorEvent> takeSensorEvent(KeyRecord &key, std::int64_t nowMs);
// Judges a presentation for a fingerprint login: Ok for an enrolled finger (resets the finger
// retry counter), PinIncorrect for another finger (counts), CaptureFailed for a failed capture,
// AlreadyEnrolled, NotEnrolled or NotBound for the sensor's verdicts (count nothing),
// PinLocked when no finger retry is left. `finger` receives the presented finger number (0 if none).
PinResult judgeFingerInRecord(KeyRecord &key, const SensorEvent &event, int *finger = nullptr);

// The response the help desk gives for a request: the first 16 bytes of HMAC-SHA256(key, request).
Bytes unblockResponse(const Bytes &unblockKey, const Bytes &request);
// Makes and keeps a fresh 8-byte request.
Bytes newUnblockRequestInRecord(KeyRecord &key);
// Checks a response against the pending request (which is used up either way). A right response
// unlocks the user PIN and resets its retry counter and the unblock counter; a wrong one lowers the
// unblock counter (PinIncorrect, PinLocked at 0). NoRequest without a pending request.
PinResult remoteUnblockInRecord(KeyRecord &key, const Bytes &response);

// Fresh random bytes (OpenSSL RAND_bytes).
Bytes randomBytes(std::size_t n);
// Milliseconds since the epoch.
std::int64_t nowMs();
// How long a sensor operation waits for a presentation: $SIMTOKEN_SENSOR_TIMEOUT_MS (0 to
// 600000 ms), else `fallbackMs`.
std::int64_t sensorTimeoutMs(std::int64_t fallbackMs);
// How long a call waits for a key's lock that another process holds before it answers Busy:
// $SIMTOKEN_LOCK_TIMEOUT_MS (0 to 60000 ms), else 3 s. A key never keeps a caller waiting for
// good, as a real key that does not answer would not.
std::int64_t lockTimeoutMs();

// A new key record with sensible defaults for the model: product id, model text, PIN limits,
// a fresh unblock key. PINs are not set.
KeyRecord makeKeyRecord(std::string_view serial, Model model);

// --- the store folder ---

class KeyStore
{
public:
    // $SIMTOKEN_HOME, else $XDG_DATA_HOME/simtoken, else $HOME/.local/share/simtoken.
    static std::filesystem::path defaultHome();

    explicit KeyStore(std::filesystem::path home = defaultHome());

    const std::filesystem::path &home() const { return home_; }
    std::filesystem::path busDir() const { return home_ / "bus"; }
    std::filesystem::path keysDir() const { return home_ / "keys"; }
    std::filesystem::path caDir() const { return home_ / "ca"; }
    std::filesystem::path keyPath(std::string_view serial) const;

    // Creates the store folders (mode 0700) when missing.
    Status ensureFolders() const;

    // Writes a new key; Exists when the serial is taken, BadArgument for an invalid serial or label.
    Status create(KeyRecord record) const;
    // Reads a key under a shared lock.
    Status read(std::string_view serial, KeyRecord &out) const;
    // Read-modify-write under the exclusive lock. `change` edits the record; when it returns
    // Ok the record is saved (generation raised; nothing is written when the record did not
    // change) and Ok is returned, else nothing is written and its status is returned. To save and still
    // report a failure (a counted wrong PIN), store the outcome in a captured variable and return Ok.
    Status update(std::string_view serial, const std::function<Status(KeyRecord &)> &change) const;
    // Deletes a key file (and its bus file).
    Status erase(std::string_view serial) const;

    // Serials of all key files, sorted.
    std::vector<std::string> serials() const;
    // Keys in the bus folder, sorted by serial. Files that are not device paths are ignored.
    std::vector<PluggedKey> pluggedKeys() const;
    bool isPlugged(std::string_view serial) const;
    // The bus file of a plugged key; empty when not plugged.
    std::filesystem::path busFile(std::string_view serial) const;
    // The current plugging of a key; nullopt when it is not plugged in.
    std::optional<PlugId> plugId(std::string_view serial) const;
    // The plugging a bus file stands for; nullopt when the file is gone.
    static std::optional<PlugId> plugIdAt(const std::filesystem::path &busFile);
    // Plug in: creates the bus file named by the key's device path (NotFound without key file).
    Status plug(std::string_view serial) const;
    // Pull out: removes every bus file of that serial (NotFound when none was there).
    Status unplug(std::string_view serial) const;

    // Convenience wrappers, each one locked read-modify-write.
    PinResult verifyPin(std::string_view serial, PinType type, std::string_view pin) const;
    PinResult changePin(std::string_view serial, PinType type, std::string_view oldPin,
                        std::string_view newPin) const;
    // Appends a sensor presentation (`simtoken finger`); delayMs makes it visible later.
    Status presentSensor(std::string_view serial, SensorKind kind, int finger, std::int64_t delayMs) const;
    // Removes and returns the oldest visible presentation; Pending when there is none.
    Status takeSensor(std::string_view serial, SensorEvent &out) const;

private:
    std::filesystem::path lockPath(std::string_view serial) const;
    Status writeLocked(const KeyRecord &record) const;

    std::filesystem::path home_;
};

} // namespace simtoken
