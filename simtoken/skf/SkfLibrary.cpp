/*
 * Implements the device, application, PIN and remote-unblock calls of the SKF library on top of
 * KeyStore. Callers hold opaque numbers: an application handle leads to a device handle, which
 * leads to a home directory, a serial and the plug it was opened under. Handle-based calls take
 * mutex_, then resolve the handle into a Context, which checks that the key is still plugged in
 * and reads its record afresh. Changes go through the store, and its Status results are translated
 * by toSar. Functions ending in _inlock expect the mutex to be held already.
 */
#include "SkfLibrary.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace simtoken::skf {
namespace {

// Upper bound for a remote-unblock response; anything longer is not a response of this key.
constexpr ULONG kMaxResponseLength = 1024;

// Fills a fixed-width field, cutting text that is too long and zeroing the rest: with width 4,
// "ab" becomes "ab" and two zeros, while "abcdef" becomes "abcd".
void copyField(char *field, std::size_t width, std::string_view text)
{
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

// The high byte is the major and the low byte the minor number, so 0x0102 becomes 1.2.
VERSION version(std::uint16_t v)
{
    return VERSION{static_cast<BYTE>(v >> 8), static_cast<BYTE>(v & 0xFF)};
}

// The serial of a device name "SIMKEY <serial>"; nullopt for any other name.
std::optional<std::string> serialOfName(const char *name)
{
    // The name must not be null; both callers check that first.
    std::string_view n(name);
    if (!n.starts_with(kDeviceNamePrefix))
        return std::nullopt;
    n.remove_prefix(kDeviceNamePrefix.size());
    // The serial goes on to select files of the store, so text that does not pass validSerial is
    // treated as no device name at all.
    if (!validSerial(n))
        return std::nullopt;
    return std::string(n);
}

// The line break keeps the two parts apart: home "/a" with serial "12" and home "/a1" with serial
// "2" would otherwise give the same key.
std::string cardKey(const std::filesystem::path &home, std::string_view serial)
{
    return home.string() + '\n' + std::string(serial);
}

} // namespace

// Several statuses share a code, so the mapping cannot be reversed. The switch has no default,
// which lets the compiler warn when a new Status is added without a case.
ULONG toSar(Status status)
{
    switch (status) {
    case Status::Ok:
        return SAR_OK;
    case Status::NotFound:
        return SAR_DEVICE_REMOVED;
    case Status::Corrupt:
    case Status::IoError:
        return SAR_FILEERR;
    case Status::BadArgument:
        return SAR_INVALIDPARAMERR;
    case Status::PinIncorrect:
        return SAR_PIN_INCORRECT;
    case Status::PinLocked:
        return SAR_PIN_LOCKED;
    case Status::PinLenRange:
        return SAR_PIN_LEN_RANGE;
    case Status::PinNotSet:
        return SAR_USER_PIN_NOT_INITIALIZED;
    case Status::NotEnrolled:
        return SAR_FINGER_NOT_ENROLLED;
    case Status::AlreadyEnrolled:
        return SAR_FINGER_ALREADY_ENROLLED;
    case Status::NoRequest:
        return SAR_NOTINITIALIZEERR;
    case Status::Pending:
        return SAR_FINGER_IN_PROGRESS;
    case Status::CaptureFailed:
        return SAR_FINGER_CAPTURE_FAILED;
    case Status::NotBound:
        return SAR_FINGER_NOT_BOUND;
    case Status::Busy:
        return SAR_TIMEOUTERR; // the key did not answer in time
    // Has no SKF code of its own here and leaves the switch for the general SAR_FAIL.
    case Status::Exists:
        break;
    }
    return SAR_FAIL;
}

// Writes names as consecutive zero-terminated strings closed by one more zero. "AB" and "C" need 3
// + 2 + 1 = 6 bytes: A, B, 0, C, 0, 0. A null list asks for that size only.
ULONG writeNameList(const std::vector<std::string> &names, char *list, ULONG *size)
{
    if (!size)
        return SAR_INVALIDPARAMERR;
    std::size_t needed = 0;
    for (const auto &n : names)
        needed += n.size() + 1;
    // Room for the closing zero; an empty list reports a size of 0 instead.
    if (!names.empty())
        ++needed;
    if (!list) {
        *size = static_cast<ULONG>(needed);
        return SAR_OK;
    }
    // A short buffer is left untouched, and the needed size is returned so the caller can retry.
    if (*size < needed) {
        *size = static_cast<ULONG>(needed);
        return SAR_BUFFER_TOO_SMALL;
    }
    char *p = list;
    for (const auto &n : names) {
        std::memcpy(p, n.data(), n.size());
        p += n.size();
        *p++ = '\0';
    }
    // Since needed is 0 here, a buffer of any size gets this far; the limit of *size keeps the two
    // zeros within it, down to writing nothing for size 0.
    if (names.empty()) {
        // An empty list still reads as an empty string to a caller that ignores the size.
        std::memset(list, 0, std::min<std::size_t>(*size, 2));
    } else {
        *p = '\0';
    }
    *size = static_cast<ULONG>(needed);
    return SAR_OK;
}

// The function-local static is built on first use, and the language guarantees that concurrent
// first calls build it only once. All callers in the process share its handles and card state.
Library &Library::instance()
{
    static Library library;
    return library;
}

// ---- handles ----

Library::Card &Library::card_inlock(const Device &device)
{
    // An unknown key gets a default entry from operator[], and the plug comparison below then
    // turns it into a fresh card for this plug.
    Card &c = cards_[cardKey(device.home, device.serial)];
    if (!(c.plug == device.plug)) // the key was plugged in again: it remembers nothing
        c = Card{device.plug};
    return c;
}

// Login state is kept by the card functions under home, serial and plug, not in the handle, so all
// handles to the same plugged key see the same login.
Library::Login Library::login(const Context &ctx)
{
    return card::login(ctx.device->home, ctx.device->serial, ctx.device->plug);
}

void Library::setLogin(const Context &ctx, Login state)
{
    card::setLogin(ctx.device->home, ctx.device->serial, ctx.device->plug, state);
}

void Library::forgetCard_inlock(const Device &device)
{
    // The plug is compared because another handle may already have made a card for a newer
    // plugging of the same key; an old handle must not erase that one.
    auto it = cards_.find(cardKey(device.home, device.serial));
    if (it != cards_.end() && it->second.plug == device.plug)
        cards_.erase(it);
}

// Turns a device handle into a usable Context, and fills ctx.device and ctx.card only on success,
// so callers must return on any other result. Both pointers refer to shared state and may be used
// only while mutex_ is held.
ULONG Library::resolveDevice_inlock(DEVHANDLE handle, Context &ctx)
{
    auto it = devices_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == devices_.end())
        return SAR_INVALIDHANDLEERR;
    Device &d = it->second;
    if (d.removed)
        return SAR_DEVICE_REMOVED;
    // The store is opened on the home remembered at connect time, so a handle keeps addressing the
    // same key directory.
    ctx.store = KeyStore(d.home);
    const auto plug = ctx.store.plugId(d.serial);
    // A missing plug and a changed one are treated alike. The removed flag makes this final:
    // plugging the key in again does not revive the handle, and the caller has to connect anew.
    if (!plug || !(*plug == d.plug)) {
        d.removed = true;
        forgetCard_inlock(d);
        return SAR_DEVICE_REMOVED;
    }
    // Read on every call, so changes made to the key file elsewhere are seen by the next call.
    if (Status s = ctx.store.read(d.serial, ctx.record); s != Status::Ok)
        return toSar(s);
    ctx.device = &d;
    ctx.card = &card_inlock(d);
    return SAR_OK;
}

ULONG Library::resolveApplication_inlock(HAPPLICATION handle, Context &ctx)
{
    auto it = applications_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == applications_.end())
        return SAR_INVALIDHANDLEERR;
    // The application keeps just the number of its device, so an application handle fails in the
    // same way as its device once the key is pulled.
    return resolveDevice_inlock(reinterpret_cast<DEVHANDLE>(it->second.device), ctx);
}

// The type is checked before the handle, so a bad type is reported even when the handle is bad
// too. ADMIN_TYPE selects the PIN the store calls So.
ULONG Library::resolvePin_inlock(HAPPLICATION handle, ULONG type, Context &ctx, PinType &pinType)
{
    if (type != USER_TYPE && type != ADMIN_TYPE)
        return SAR_USER_TYPE_INVALID;
    pinType = type == USER_TYPE ? PinType::User : PinType::So;
    return resolveApplication_inlock(handle, ctx);
}

// ---- devices ----

ULONG Library::enumDev(BOOL present, char *list, ULONG *size)
{
    if (!size)
        return SAR_INVALIDPARAMERR;
    const KeyStore store;
    std::vector<std::string> names;
    // A true flag lists only keys plugged in now; otherwise every key known to the store is
    // listed, plugged in or not.
    if (present) {
        for (const auto &k : store.pluggedKeys()) {
            std::error_code ec;
            if (std::filesystem::exists(store.keyPath(k.serial), ec)) // a bus file without its key is no key
                names.push_back(std::string(kDeviceNamePrefix) + k.serial);
        }
    } else {
        for (const auto &serial : store.serials())
            names.push_back(std::string(kDeviceNamePrefix) + serial);
    }
    return writeNameList(names, list, size);
}

// Each call makes a new handle, even for a key that is already connected; such handles share one
// card.
ULONG Library::connectDev(const char *name, DEVHANDLE *device)
{
    if (!name || !device)
        return SAR_INVALIDPARAMERR;
    *device = nullptr;
    const auto serial = serialOfName(name);
    if (!serial)
        return SAR_INVALIDPARAMERR;
    const KeyStore store;
    const auto plug = store.plugId(*serial);
    std::error_code ec;
    // The plug and the key file are both needed, matching the test enumDev applies to present
    // keys.
    if (!plug || !std::filesystem::exists(store.keyPath(*serial), ec))
        return SAR_DEVICE_REMOVED;
    // A damaged key file still connects, as a damaged key still answers on the bus; the calls
    // that read it report SAR_FILEERR.
    std::lock_guard lock(mutex_);
    const std::uintptr_t id = newHandle_inlock();
    Device &d = devices_[id];
    d = Device{store.home(), *serial, *plug, false};
    // Called for its effect: a card left from an earlier plug is replaced now, so no old finger
    // verification carries over.
    card_inlock(d);
    *device = reinterpret_cast<DEVHANDLE>(id);
    return SAR_OK;
}

// Also drops the applications opened on this device, so their handles become invalid at once. The
// card and the login stay, as other handles may be using them.
ULONG Library::disconnectDev(DEVHANDLE device)
{
    std::lock_guard lock(mutex_);
    const auto id = reinterpret_cast<std::uintptr_t>(device);
    if (devices_.erase(id) == 0)
        return SAR_INVALIDHANDLEERR;
    std::erase_if(applications_, [id](const auto &entry) { return entry.second.device == id; });
    return SAR_OK;
}

// Works from the name alone, without a handle or the lock. A malformed name counts as an absent
// device and is not an error.
ULONG Library::getDevState(const char *name, ULONG *state)
{
    if (!name || !state)
        return SAR_INVALIDPARAMERR;
    const auto serial = serialOfName(name);
    *state = serial && KeyStore().plugId(*serial) ? DEV_PRESENT_STATE : DEV_ABSENT_STATE;
    return SAR_OK;
}

ULONG Library::getDevInfo(DEVHANDLE device, DEVINFO *info)
{
    if (!info)
        return SAR_INVALIDPARAMERR;
    std::lock_guard lock(mutex_);
    Context ctx;
    if (ULONG rv = resolveDevice_inlock(device, ctx); rv != SAR_OK)
        return rv;
    const KeyRecord &k = ctx.record;
    // Clearing the structure first means that every field not set below reads as zero, the
    // algorithm fields included.
    std::memset(info, 0, sizeof *info);
    info->Version = VERSION{1, 0};
    copyField(info->Manufacturer, sizeof info->Manufacturer, k.manufacturer);
    copyField(info->Issuer, sizeof info->Issuer, k.manufacturer);
    copyField(info->Label, sizeof info->Label, k.label);
    copyField(info->SerialNumber, sizeof info->SerialNumber, k.serial);
    info->HWVersion = version(k.hardwareVersion);
    info->FirmwareVersion = version(k.firmwareVersion);
    // This library offers no cryptographic functions, so it claims no algorithms.
    info->TotalSpace = k.totalStorage;
    info->FreeSpace = k.freeStorage();
    return SAR_OK;
}

ULONG Library::getDeviceCaps(DEVHANDLE device, BYTE * /*work*/, ULONG *reserved, ULONG *caps)
{
    if (!caps)
        return SAR_INVALIDPARAMERR;
    std::lock_guard lock(mutex_);
    Context ctx;
    if (ULONG rv = resolveDevice_inlock(device, ctx); rv != SAR_OK)
        return rv;
    switch (ctx.record.model) {
    case Model::Plain:
        *caps = MKF_CAP_PLAIN;
        break;
    case Model::Fingerprint:
        *caps = MKF_CAP_FINGERPRINT;
        break;
    case Model::Vein:
        *caps = MKF_CAP_FINGER_VEIN;
        break;
    }
    if (reserved)
        *reserved = 0;
    return SAR_OK;
}

// ---- applications ----

ULONG Library::enumApplication(DEVHANDLE device, char *list, ULONG *size)
{
    if (!size)
        return SAR_INVALIDPARAMERR;
    std::lock_guard lock(mutex_);
    Context ctx;
    if (ULONG rv = resolveDevice_inlock(device, ctx); rv != SAR_OK)
        return rv;
    std::vector<std::string> names;
    if (ctx.record.initialised) // a key that was never initialised holds no application
        names.emplace_back(kApplicationName);
    return writeNameList(names, list, size);
}

// The application exists only on an initialised key and has one fixed name; any other name gives
// SAR_APPLICATION_NOT_EXISTS. No login is needed to open it.
ULONG Library::openApplication(DEVHANDLE device, const char *name, HAPPLICATION *application)
{
    if (!name || !application)
        return SAR_INVALIDPARAMERR;
    *application = nullptr;
    std::lock_guard lock(mutex_);
    Context ctx;
    if (ULONG rv = resolveDevice_inlock(device, ctx); rv != SAR_OK)
        return rv;
    if (!ctx.record.initialised || std::string_view(name) != kApplicationName)
        return SAR_APPLICATION_NOT_EXISTS;
    const std::uintptr_t id = newHandle_inlock();
    applications_[id] = Application{reinterpret_cast<std::uintptr_t>(device)};
    *application = reinterpret_cast<HAPPLICATION>(id);
    return SAR_OK;
}

// Works on the handle alone, without resolving the device, so an application can still be closed
// after its key was pulled.
ULONG Library::closeApplication(HAPPLICATION application)
{
    std::lock_guard lock(mutex_);
    return applications_.erase(reinterpret_cast<std::uintptr_t>(application)) ? SAR_OK : SAR_INVALIDHANDLEERR;
}

// ---- PINs ----

ULONG Library::verifyPin(HAPPLICATION application, ULONG type, const char *pin, ULONG *retries)
{
    if (!pin || !retries)
        return SAR_INVALIDPARAMERR;
    std::lock_guard lock(mutex_);
    Context ctx;
    PinType pinType = PinType::User;
    if (ULONG rv = resolvePin_inlock(application, type, ctx, pinType); rv != SAR_OK)
        return rv;
    const PinResult r = ctx.store.verifyPin(ctx.device->serial, pinType, pin);
    *retries = r.remaining;
    if (r.status == Status::Ok) {
        // One state is kept per key, so logging in as So replaces a user login and the other way
        // round.
        setLogin(ctx, type == USER_TYPE ? Login::User : Login::So);
        return SAR_OK;
    }
    // A failed attempt also ends a login that was valid before it, whichever PIN type was tried.
    setLogin(ctx, Login::None);
    return toSar(r.status);
}

ULONG Library::changePin(HAPPLICATION application, ULONG type, const char *oldPin, const char *newPin,
                         ULONG *retries)
{
    if (!oldPin || !newPin || !retries)
        return SAR_INVALIDPARAMERR;
    std::lock_guard lock(mutex_);
    Context ctx;
    PinType pinType = PinType::User;
    if (ULONG rv = resolvePin_inlock(application, type, ctx, pinType); rv != SAR_OK)
        return rv;
    const PinResult r = ctx.store.changePin(ctx.device->serial, pinType, oldPin, newPin);
    *retries = r.remaining;
    // Only a wrong or locked old PIN ends the login. Success keeps it, and so does a refusal for
    // another reason, such as a new PIN of the wrong length.
    if (r.status == Status::PinIncorrect || r.status == Status::PinLocked)
        setLogin(ctx, Login::None);
    return toSar(r.status);
}

// Reads the counters from the record without using up an attempt. The default-PIN flag can be true
// only for USER_TYPE; for the administrator it is always FALSE.
ULONG Library::getPinInfo(HAPPLICATION application, ULONG type, ULONG *maxRetries, ULONG *remaining,
                          BOOL *defaultPin)
{
    if (!maxRetries || !remaining || !defaultPin)
        return SAR_INVALIDPARAMERR;
    std::lock_guard lock(mutex_);
    Context ctx;
    PinType pinType = PinType::User;
    if (ULONG rv = resolvePin_inlock(application, type, ctx, pinType); rv != SAR_OK)
        return rv;
    const PinRecord &pin = ctx.record.pin(pinType);
    *maxRetries = pin.maxRetries;
    *remaining = pin.remaining;
    *defaultPin = type == USER_TYPE && ctx.record.defaultPin ? TRUE : FALSE;
    return SAR_OK;
}

// Logs out the key as a whole, so other applications opened on the same plugged key lose the login
// too.
ULONG Library::clearSecureState(HAPPLICATION application)
{
    std::lock_guard lock(mutex_);
    Context ctx;
    if (ULONG rv = resolveApplication_inlock(application, ctx); rv != SAR_OK)
        return rv;
    setLogin(ctx, Login::None);
    return SAR_OK;
}

// ---- remote unblock ----

ULONG Library::genRemoteUnblockRequest(HAPPLICATION application, BYTE *request, ULONG length)
{
    if (!request)
        return SAR_INVALIDPARAMERR;
    // Checked before the update, so a buffer that is too small does not cause a new request to be
    // made.
    if (length < kUnblockRequestSize)
        return SAR_BUFFER_TOO_SMALL;
    std::lock_guard lock(mutex_);
    Context ctx;
    if (ULONG rv = resolveApplication_inlock(application, ctx); rv != SAR_OK)
        return rv;
    Bytes made;
    const Status s = ctx.store.update(ctx.device->serial, [&](KeyRecord &k) {
        if (k.unblock.remaining == 0)
            return Status::PinLocked; // remote unblock was refused too often: no new request
        made = newUnblockRequestInRecord(k);
        return Status::Ok;
    });
    if (s != Status::Ok)
        return toSar(s);
    // The request is handed out only after the update succeeded, so the caller does not receive
    // one the key failed to record. Exactly kUnblockRequestSize bytes are written, even into a
    // larger buffer.
    std::memcpy(request, made.data(), kUnblockRequestSize);
    return SAR_OK;
}

ULONG Library::remoteUnblockPin(HAPPLICATION application, const BYTE *response, ULONG length, ULONG *retries)
{
    if (!response || !retries || length == 0)
        return SAR_INVALIDPARAMERR;
    // The limit is tested before the copy below, which bounds the memory a wrong length can claim.
    if (length > kMaxResponseLength)
        return SAR_INDATALENERR;
    // Works on a copy, as the caller's bytes are const. Trimming stops at kUnblockResponseSize, so
    // a response that itself ends in zero keeps its full length, and extra bytes other than zero
    // are left in place.
    Bytes given(response, response + length);
    // A typed response may reach us with a zero byte or two after it (a line break decoded as
    // hexadecimal gives 0); they carry nothing and are not part of the response.
    while (given.size() > kUnblockResponseSize && given.back() == 0)
        given.pop_back();
    std::lock_guard lock(mutex_);
    Context ctx;
    if (ULONG rv = resolveApplication_inlock(application, ctx); rv != SAR_OK)
        return rv;
    // The verdict on the response travels in r while the lambda returns Status::Ok, which keeps a
    // refused response apart from a failed update. Retries are written only when the update
    // worked, for refused responses too.
    PinResult r{Status::IoError, 0};
    const Status s = ctx.store.update(ctx.device->serial, [&](KeyRecord &k) {
        r = remoteUnblockInRecord(k, given);
        return Status::Ok;
    });
    if (s != Status::Ok)
        return toSar(s);
    *retries = r.remaining;
    return toSar(r.status);
}

} // namespace simtoken::skf
