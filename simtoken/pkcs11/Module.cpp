/*
 * Answers PKCS#11 calls for simulated USB keys whose records live in a KeyStore. One process-wide
 * Module holds the slots (one per plugged key), the open sessions, and a cached record and object
 * list per slot, all guarded by mutex_. initialize comes first, getSlotList finds keys and gives
 * them slots, and openSession ties a session to a slot; session calls then check that the same
 * plugged key is still there. load refreshes a slot's cache when the key's file has changed, and
 * update changes the record through the store and reloads it. Searching, signing and decrypting
 * are started by an init call and tracked in the session's op, one at a time.
 */
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <thread>

// pkcs11.h defines lower-case field-name macros; it comes after the system headers.
#include "Module.h"

namespace simtoken {
namespace {

// Used by fingerLogin: the pause between two looks at the key's record, and the waiting time
// handed to sensorTimeoutMs as the default. At 50 ms a full 10000 ms wait makes about 200 looks.
constexpr std::int64_t kSensorPollMs = 50;
constexpr std::int64_t kDefaultSensorTimeoutMs = 10000;

// Blank-padded fixed-width text field of the PKCS#11 information structures.
void padded(CK_UTF8CHAR *field, std::size_t width, std::string_view text)
{
    // Blanks go in first, so a short text needs no separate padding step. There is no terminating
    // zero: "AB" in a 16-byte field gives two letters and 14 blanks, and a 20-byte text fills it
    // with its first 16 bytes.
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

// Copies a list out with PKCS#11's size conventions: a null list asks for the count.
template <typename T> CK_RV writeList(const std::vector<T> &items, T *list, CK_ULONG_PTR countOut)
{
    // countOut is dereferenced unchecked as soon as a list is given, so callers test it for null
    // first. With three items and room for two, nothing is copied, the count becomes 3 and the
    // caller can retry with a larger list.
    const CK_ULONG needed = items.size();
    if (list && *countOut < needed) {
        *countOut = needed;
        return CKR_BUFFER_TOO_SMALL;
    }
    if (list)
        std::copy(items.begin(), items.end(), list);
    *countOut = needed;
    return CKR_OK;
}

// A version kept as major * 256 + minor.
CK_VERSION ckVersion(std::uint16_t v)
{
    // For example 0x0205 (517) becomes major 2, minor 5.
    return {static_cast<CK_BYTE>(v >> 8), static_cast<CK_BYTE>(v & 0xFF)};
}

// The view points into the caller's buffer without copying it, so it must not outlive the call. A
// null pin gives an empty view whatever len says.
std::string_view pinText(CK_UTF8CHAR_PTR pin, CK_ULONG len)
{
    return pin ? std::string_view(reinterpret_cast<const char *>(pin), len) : std::string_view();
}

} // namespace

// Folds the store's and PIN code's results into the smaller set of PKCS#11 codes. A missing,
// damaged, unreadable or busy record all become CKR_DEVICE_ERROR, so a caller cannot tell them
// apart. Status::Pending has no case and would fall to the default; fingerLogin therefore handles
// it before calling this.
CK_RV toCkr(Status status)
{
    switch (status) {
    case Status::Ok:
        return CKR_OK;
    case Status::PinIncorrect:
        return CKR_PIN_INCORRECT;
    case Status::PinLocked:
        return CKR_PIN_LOCKED;
    case Status::PinLenRange:
        return CKR_PIN_LEN_RANGE;
    case Status::PinNotSet:
        return CKR_USER_PIN_NOT_INITIALIZED;
    case Status::BadArgument:
        return CKR_ARGUMENTS_BAD;
    case Status::CaptureFailed:
        return CKR_FUNCTION_FAILED;
    case Status::NotFound:
    case Status::Corrupt:
    case Status::IoError:
    case Status::Busy: // the key did not answer in time
        return CKR_DEVICE_ERROR;
    default:
        return CKR_FUNCTION_FAILED;
    }
}

// The function-local static is built on first use, and C++ makes that construction thread-safe, so
// all callers share one set of slots and sessions.
Module &Module::instance()
{
    static Module module;
    return module;
}

// Takes no lock itself: callers already hold mutex_, and a std::mutex cannot be locked twice by
// one thread.
CK_RV Module::checkInitialised() const
{
    return initialised_ ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED;
}

CK_RV Module::initialize(CK_VOID_PTR initArgs)
{
    std::lock_guard lock(mutex_);
    // The arguments are judged before the initialised state, so a bad structure is reported as
    // CKR_ARGUMENTS_BAD even on a second initialize.
    if (initArgs) {
        auto *a = static_cast<CK_C_INITIALIZE_ARGS *>(initArgs);
        if (a->pReserved)
            return CKR_ARGUMENTS_BAD;
        // The standard wants the four mutex callbacks supplied together or not at all: 0 and 4
        // pass, while 1, 2 or 3 are refused.
        const int given = (a->CreateMutex != nullptr) + (a->DestroyMutex != nullptr) +
                          (a->LockMutex != nullptr) + (a->UnlockMutex != nullptr);
        if (given != 0 && given != 4)
            return CKR_ARGUMENTS_BAD;
        // The module locks with the operating system's primitives; supplied mutex functions
        // are not needed.
    }
    if (initialised_)
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // The store must exist before initialised_ is set, because the methods behind checkInitialised
    // use store_ without a null test.
    store_ = std::make_unique<KeyStore>(KeyStore::defaultHome());
    initialised_ = true;
    return CKR_OK;
}

CK_RV Module::finalize(CK_VOID_PTR reservedArg)
{
    std::lock_guard lock(mutex_);
    if (reservedArg)
        return CKR_ARGUMENTS_BAD;
    if (CK_RV rv = checkInitialised(); rv != CKR_OK)
        return rv;
    // Ending the module closes its sessions, which logs out the keys it had sessions with.
    for (auto &[id, slot] : slots_) {
        // Runs while sessions_ and store_ are still filled: the count needs the sessions, and
        // setLogin needs the store's home directory. A slot without sessions here keeps its login,
        // and a key that has gone is skipped.
        if (sessionCount(id, false) > 0 && present(slot))
            setLogin(slot, Login::None);
    }
    sessions_.clear();
    slots_.clear();
    store_.reset();
    initialised_ = false;
    return CKR_OK;
}

CK_RV Module::getInfo(CK_INFO_PTR info)
{
    std::lock_guard lock(mutex_);
    if (CK_RV rv = checkInitialised(); rv != CKR_OK)
        return rv;
    if (!info)
        return CKR_ARGUMENTS_BAD;
    std::memset(info, 0, sizeof *info);
    info->cryptokiVersion = {2, 40};
    padded(info->manufacturerID, sizeof info->manufacturerID, "Simtoken Project");
    info->flags = 0;
    padded(info->libraryDescription, sizeof info->libraryDescription, "Simulated USB key");
    info->libraryVersion = {1, 0};
    return CKR_OK;
}

// Compares the plug id now found at the slot's bus path with the one noted when the slot was made.
// An empty path and a key that was pulled and plugged in again both fail the test, so a stale slot
// is not mistaken for the new device.
bool Module::present(const Slot &slot) const
{
    const auto plug = KeyStore::plugIdAt(slot.busPath);
    return plug && *plug == slot.plug;
}

// The login state is asked for on each call and not cached in the Slot, so a change made outside
// this module is seen at once. The plug id is part of the question, which ties the answer to this
// one plugging-in of the key.
Module::Login Module::loginOf(const Slot &slot) const
{
    return card::login(store_->home(), slot.serial, slot.plug);
}

void Module::setLogin(Slot &slot, Login login)
{
    card::setLogin(store_->home(), slot.serial, slot.plug, login);
}

// Removes a slot together with its sessions, so no session is left pointing to a slot that is
// gone. Pointers and references to either are dead afterwards. The id must stay a by-value
// parameter: sessionFor passes the slot field of a session that this loop erases.
void Module::dropSlot(CK_SLOT_ID id)
{
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->second.slot == id)
            it = sessions_.erase(it);
        else
            ++it;
    }
    slots_.erase(id);
}

// Brings slots_ in line with the bus in two passes: first the slots whose key has gone are
// dropped, then keys without a slot get one. Slots of keys that stayed are left untouched, which
// keeps their sessions, caches and object handles.
void Module::refreshSlots()
{
    const auto plugged = store_->pluggedKeys();
    // Keys that left (or came back as a new device) lose their slot and sessions.
    for (auto it = slots_.begin(); it != slots_.end();) {
        CK_SLOT_ID id = it->first;
        // Step on before dropSlot, which erases the entry the iterator would otherwise still stand
        // on.
        ++it;
        if (!present(slots_[id]))
            dropSlot(id);
    }
    for (const PluggedKey &key : plugged) {
        // Keys are matched by serial number, so a key that already has a slot does not get a
        // second one.
        bool known = false;
        for (const auto &entry : slots_)
            known |= entry.second.serial == key.serial;
        if (known)
            continue;
        Slot slot;
        slot.serial = key.serial;
        slot.busPath = (store_->busDir() / key.devicePath).string();
        const auto plug = KeyStore::plugIdAt(slot.busPath);
        // The key may have been pulled since the list was read; without a plug id there is nothing
        // for present to compare later, so no slot is made.
        if (!plug)
            continue;
        slot.plug = *plug;
        const CK_SLOT_ID id = slotIdFor(slot.serial);
        slots_.emplace(id, std::move(slot));
    }
}

CK_SLOT_ID Module::slotIdFor(const std::string &serial) const
{
    // Programs name a key's slot to one another (NSS keeps per-slot flags by slot number in its
    // module entry), so the number follows from the serial number, as a reader's place does on a
    // real bus, instead of from the order this process met the keys in. A re-plugged key is still
    // a new device: its old sessions and login are gone.
    constexpr CK_SLOT_ID kRange = 0xFFFF;
    uint32_t hash = 2166136261u; // FNV-1a
    for (const unsigned char c : serial) {
        hash ^= c;
        hash *= 16777619u;
    }
    // The remainder runs from 0 to 65534, so ids run from 1 to 65535 and 0 is not used. The loop
    // below uses the same formula to step: a taken 7 leads to 8, and a taken 65535 wraps round to
    // 1.
    CK_SLOT_ID id = 1 + hash % kRange;
    // Two serial numbers with one number: the later key takes the next free one.
    while (slots_.count(id))
        id = 1 + id % kRange;
    return id;
}

CK_RV Module::getSlotList(CK_BBOOL /*tokenPresent*/, CK_SLOT_ID_PTR list, CK_ULONG_PTR countOut)
{
    std::lock_guard lock(mutex_);
    if (CK_RV rv = checkInitialised(); rv != CKR_OK)
        return rv;
    if (!countOut)
        return CKR_ARGUMENTS_BAD;
    // New keys get their slots here, on the count query as well as on the listing call;
    // openSession finds only ids that are already registered. If a key is plugged in between the
    // two calls, writeList answers CKR_BUFFER_TOO_SMALL with the new count.
    refreshSlots();
    // Every slot holds a plugged key, so the list is the same with or without tokenPresent.
    // Ordered by serial number, a stable order while the keys stay plugged.
    std::vector<std::pair<std::string, CK_SLOT_ID>> ordered;
    // slots_ is keyed by id, so pairs with the serial number in front are built to sort by that
    // instead.
    for (const auto &[id, slot] : slots_)
        ordered.emplace_back(slot.serial, id);
    std::sort(ordered.begin(), ordered.end());
    std::vector<CK_SLOT_ID> ids;
    for (const auto &entry : ordered)
        ids.push_back(entry.second);
    return writeList(ids, list, countOut);
}

// Finds a slot and checks that its key is still plugged in; the caller holds mutex_. A key that
// has gone gives CKR_TOKEN_NOT_PRESENT once, and since the slot is dropped on the way, the same id
// then gives CKR_SLOT_ID_INVALID until the key is listed again. The pointer is set only on CKR_OK.
CK_RV Module::slotFor(CK_SLOT_ID id, Slot *&slot)
{
    auto it = slots_.find(id);
    if (it == slots_.end())
        return CKR_SLOT_ID_INVALID;
    if (!present(it->second)) {
        dropSlot(id);
        return CKR_TOKEN_NOT_PRESENT;
    }
    slot = &it->second;
    return CKR_OK;
}

// Turns a handle into its session and slot, with the presence check made on each use. The call
// that notices a pulled key gets CKR_DEVICE_REMOVED and loses all sessions of that slot; later
// calls with those handles get CKR_SESSION_HANDLE_INVALID. Both pointers hold only while mutex_ is
// held and nothing is erased, so fingerLogin looks them up again after its wait.
CK_RV Module::sessionFor(CK_SESSION_HANDLE h, Session *&session, Slot *&slot)
{
    if (CK_RV rv = checkInitialised(); rv != CKR_OK)
        return rv;
    auto it = sessions_.find(h);
    if (it == sessions_.end())
        return CKR_SESSION_HANDLE_INVALID;
    auto sit = slots_.find(it->second.slot);
    if (sit == slots_.end() || !present(sit->second)) {
        dropSlot(it->second.slot);
        return CKR_DEVICE_REMOVED;
    }
    session = &it->second;
    slot = &sit->second;
    return CKR_OK;
}

// Makes slot.record and slot.objects match the key's file, at the price of one stat when nothing
// has changed. Any failure clears loaded, so the next call reads the file again. When the objects
// are rebuilt, earlier Object pointers into the slot are dead.
CK_RV Module::load(Slot &slot)
{
    struct stat st;
    const std::string path = store_->keyPath(slot.serial).string();
    if (::stat(path.c_str(), &st) != 0) {
        slot.loaded = false;
        return CKR_DEVICE_ERROR;
    }
    // Seconds and nanoseconds are joined into one number, so 5 s and 20 ns become 5000000020. Two
    // writes within the same second can then still be told apart.
    const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // All three must match. The inode shows a file swapped for another, while the time and size
    // show one rewritten in place.
    if (slot.loaded && st.st_ino == slot.fileInode && mtime == slot.fileMtimeNs &&
        st.st_size == slot.fileSize)
        return CKR_OK;
    KeyRecord record;
    if (store_->read(slot.serial, record) != Status::Ok) {
        slot.loaded = false;
        return CKR_DEVICE_ERROR;
    }
    // The file may have been replaced between stat and read; the next call notices that.
    slot.fileInode = st.st_ino;
    slot.fileMtimeNs = mtime;
    slot.fileSize = st.st_size;
    // Must be worked out before the new record is moved in, since it compares against the old
    // generation. With an unchanged generation and a loaded cache, the object list is kept and
    // only the record is replaced.
    const bool objectsChanged = !slot.loaded || record.generation != slot.record.generation;
    slot.record = std::move(record);
    slot.loaded = true;
    if (objectsChanged) {
        slot.objects = buildObjects(slot.record);
        std::map<std::string, CK_OBJECT_HANDLE> handles;
        for (Object &o : slot.objects) {
            auto old = slot.handles.find(o.identity);
            // An object that was there before keeps its handle, so handles held by programs
            // survive a reload. If A and B had 1 and 2 and the key now holds B and C, B stays 2
            // and C takes the next unused number.
            o.handle = old != slot.handles.end() ? old->second : nextObject_++;
            handles[o.identity] = o.handle;
        }
        // The new map lists only the present objects. One that vanishes and comes back in a later
        // reload is given a fresh handle.
        slot.handles = std::move(handles);
    }
    return CKR_OK;
}

// Runs a change on the stored record, then drops the cache and reads the result back whether or
// not the change succeeded. The returned status is that of the store; a failed reload just leaves
// loaded false, so the next load tries again. Object pointers taken before this call must not be
// used after it.
Status Module::update(Slot &slot, const std::function<Status(KeyRecord &)> &change)
{
    Status s = store_->update(slot.serial, change);
    slot.loaded = false;
    load(slot);
    return s;
}

// A private object without a user login looks the same as an unknown handle, so its existence is
// not revealed; an SO login does not help either. The pointer leads into slot.objects and lasts
// until the next rebuild, so callers run load first and use it right away.
const Object *Module::visibleObject(const Slot &slot, CK_OBJECT_HANDLE handle) const
{
    for (const Object &o : slot.objects) {
        if (o.handle == handle)
            return (o.isPrivate && loginOf(slot) != Login::User) ? nullptr : &o;
    }
    return nullptr;
}

// Counts this module's own sessions on a slot, all of them or only the read/write ones. A zero
// here is what makes closeSession log the key out.
CK_ULONG Module::sessionCount(CK_SLOT_ID slot, bool rwOnly) const
{
    CK_ULONG n = 0;
    for (const auto &entry : sessions_) {
        if (entry.second.slot == slot && (!rwOnly || (entry.second.flags & CKF_RW_SESSION)))
            ++n;
    }
    return n;
}

CK_RV Module::getSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info)
{
    std::lock_guard lock(mutex_);
    if (CK_RV rv = checkInitialised(); rv != CKR_OK)
        return rv;
    if (!info)
        return CKR_ARGUMENTS_BAD;
    // Looks in slots_ directly instead of through slotFor, so a key that was pulled is still
    // described, with CKF_TOKEN_PRESENT cleared, and its slot is not dropped.
    auto it = slots_.find(id);
    if (it == slots_.end())
        return CKR_SLOT_ID_INVALID;
    std::memset(info, 0, sizeof *info);
    padded(info->slotDescription, sizeof info->slotDescription, "Simulated USB key " + it->second.serial);
    padded(info->manufacturerID, sizeof info->manufacturerID, "Simtoken Project");
    info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (present(it->second) ? CKF_TOKEN_PRESENT : 0);
    info->hardwareVersion = {1, 0};
    info->firmwareVersion = {1, 0};
    return CKR_OK;
}

CK_RV Module::getTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info)
{
    return withSlot(id, info != nullptr, [&](Slot &slot) -> CK_RV {
        if (CK_RV rv = load(slot); rv != CKR_OK)
            return rv;
        const KeyRecord &k = slot.record;
        std::memset(info, 0, sizeof *info);
        padded(info->label, sizeof info->label, k.label);
        padded(info->manufacturerID, sizeof info->manufacturerID, k.manufacturer);
        padded(info->model, sizeof info->model, k.modelText);
        // The field holds 16 characters; longer serial numbers are cut.
        padded(info->serialNumber, sizeof info->serialNumber, k.serial);
        // CKF_LOGIN_REQUIRED is set for all keys because private objects stay hidden without a
        // user login.
        CK_FLAGS f = CKF_RNG | CKF_LOGIN_REQUIRED;
        if (k.initialised)
            f |= CKF_TOKEN_INITIALIZED;
        // Tells programs they may log in without a PIN; login then sends an empty user PIN to the
        // key's sensor.
        if (hasSensor(k.model))
            f |= CKF_PROTECTED_AUTHENTICATION_PATH;
        // With a limit of 6 tries, 6 left sets no count flag, 2 left sets COUNT_LOW, 1 left adds
        // FINAL_TRY, and 0 left sets LOCKED alone. The last branch covers a limit of 1, where a
        // full counter is already the final try.
        const PinRecord &u = k.userPin;
        if (u.isSet()) {
            f |= CKF_USER_PIN_INITIALIZED;
            if (u.remaining == 0)
                f |= CKF_USER_PIN_LOCKED;
            else if (u.remaining < u.maxRetries)
                f |= CKF_USER_PIN_COUNT_LOW | (u.remaining == 1 ? CKF_USER_PIN_FINAL_TRY : 0);
            else if (u.maxRetries == 1)
                f |= CKF_USER_PIN_FINAL_TRY;
        }
        if (k.defaultPin)
            f |= CKF_USER_PIN_TO_BE_CHANGED;
        const PinRecord &so = k.soPin;
        if (so.isSet()) {
            if (so.remaining == 0)
                f |= CKF_SO_PIN_LOCKED;
            else if (so.remaining < so.maxRetries)
                f |= CKF_SO_PIN_COUNT_LOW | (so.remaining == 1 ? CKF_SO_PIN_FINAL_TRY : 0);
        }
        info->flags = f;
        info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
        // Only this process's sessions are counted, as sessions_ knows no others.
        info->ulSessionCount = sessionCount(id, false);
        info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
        info->ulRwSessionCount = sessionCount(id, true);
        info->ulMaxPinLen = k.maxPinLength;
        info->ulMinPinLen = k.minPinLength;
        // Public and private objects share one storage, so both pairs carry the same figures and
        // must not be added together.
        info->ulTotalPublicMemory = k.totalStorage;
        info->ulFreePublicMemory = k.freeStorage();
        info->ulTotalPrivateMemory = k.totalStorage;
        info->ulFreePrivateMemory = k.freeStorage();
        info->hardwareVersion = ckVersion(k.hardwareVersion);
        info->firmwareVersion = ckVersion(k.firmwareVersion);
        // No CKF_CLOCK_ON_TOKEN is set above, so the time has no meaning and the field is simply
        // blanked.
        padded(info->utcTime, sizeof info->utcTime, "");
        return CKR_OK;
    });
}

// The mechanisms do not depend on the key, so the slot goes unused. The second argument of
// withSlot says whether the caller's pointers are usable, which writeList relies on for countOut.
CK_RV Module::getMechanismList(CK_SLOT_ID id, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR countOut)
{
    return withSlot(id, countOut != nullptr,
                    [&](Slot &) { return writeList(supportedMechanisms(), list, countOut); });
}

CK_RV Module::getMechanismInfo(CK_SLOT_ID id, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info)
{
    return withSlot(id, info != nullptr,
                    [&](Slot &) { return mechanismInfo(type, *info) ? CKR_OK : CKR_MECHANISM_INVALID; });
}

CK_RV Module::openSession(CK_SLOT_ID id, CK_FLAGS flags, CK_SESSION_HANDLE_PTR out)
{
    std::lock_guard lock(mutex_);
    if (CK_RV rv = checkInitialised(); rv != CKR_OK)
        return rv;
    // The standard keeps this flag for old programs and demands that it be set, so a call without
    // it is refused before the slot is looked at.
    if (!(flags & CKF_SERIAL_SESSION))
        return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if (!out)
        return CKR_ARGUMENTS_BAD;
    Slot *slot = nullptr;
    if (CK_RV rv = slotFor(id, slot); rv != CKR_OK)
        return rv;
    // A key whose record cannot be read gets no session at all.
    if (CK_RV rv = load(*slot); rv != CKR_OK)
        return rv;
    // An SO login and a read-only session may not exist together. This guards one order of events;
    // login guards the other by refusing the SO while a read-only session is open.
    if (!(flags & CKF_RW_SESSION) && loginOf(*slot) == Login::So)
        return CKR_SESSION_READ_WRITE_SO_EXISTS;
    Session s;
    s.slot = id;
    // Only the two known bits are kept, since getSessionInfo hands these flags back as they are.
    // The handle comes from a counter, so a closed session's number is not given to the next one.
    s.flags = flags & (CKF_SERIAL_SESSION | CKF_RW_SESSION);
    *out = nextSession_++;
    sessions_.emplace(*out, std::move(s));
    return CKR_OK;
}

CK_RV Module::closeSession(CK_SESSION_HANDLE h)
{
    return withSession(h, [&](Session &session, Slot &slot) -> CK_RV {
        // Copied first because the erase below destroys the session this reference points to. The
        // slot stays valid, as it lives in slots_.
        const CK_SLOT_ID id = session.slot;
        sessions_.erase(h);
        if (sessionCount(id, false) == 0)
            setLogin(slot, Login::None); // the last session closed logs the token out
        return CKR_OK;
    });
}

CK_RV Module::closeAllSessions(CK_SLOT_ID id)
{
    std::lock_guard lock(mutex_);
    if (CK_RV rv = checkInitialised(); rv != CKR_OK)
        return rv;
    auto it = slots_.find(id);
    if (it == slots_.end())
        return CKR_SLOT_ID_INVALID;
    // Closing this application's last session logs the key out; a login made through the SKF
    // library while the module had no session here is not this module's to end.
    if (sessionCount(id, false) > 0)
        setLogin(it->second, Login::None);
    // Comes after the login step, which needs sessionCount to still see these sessions.
    std::erase_if(sessions_, [id](const auto &entry) { return entry.second.slot == id; });
    return CKR_OK;
}

CK_RV Module::getSessionInfo(CK_SESSION_HANDLE h, CK_SESSION_INFO_PTR info)
{
    return withSession(h, [&](Session &session, Slot &slot) -> CK_RV {
        if (!info)
            return CKR_ARGUMENTS_BAD;
        const bool rw = session.flags & CKF_RW_SESSION;
        info->slotID = session.slot;
        info->flags = session.flags;
        info->ulDeviceError = 0;
        // The state is derived on each call from the slot's login and this session's flag, so a
        // login through one session shows in all others on the same key. The standard has no
        // read-only SO state, hence the single value in that case.
        switch (loginOf(slot)) {
        case Login::None:
            info->state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
            break;
        case Login::User:
            info->state = rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
            break;
        case Login::So:
            info->state = CKS_RW_SO_FUNCTIONS;
            break;
        }
        return CKR_OK;
    });
}

// Logs a user or SO in for the whole slot, not just for this session. Other states are ruled out
// first, then the PIN is judged on the stored record, or the key's sensor is used when a user PIN
// is empty. It takes a unique_lock itself because fingerLogin has to release the mutex while it
// waits.
CK_RV Module::login(CK_SESSION_HANDLE h, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin, CK_ULONG len)
{
    std::unique_lock lock(mutex_);
    Session *session = nullptr;
    Slot *slot = nullptr;
    if (CK_RV rv = sessionFor(h, session, slot); rv != CKR_OK)
        return rv;
    // A null pin with length 0 is allowed: it is how a program asks for a login at the key's own
    // sensor.
    if (!pin && len != 0)
        return CKR_ARGUMENTS_BAD;
    if (userType == CKU_CONTEXT_SPECIFIC)
        return CKR_OPERATION_NOT_INITIALIZED; // no key here needs a per-operation login
    if (userType != CKU_USER && userType != CKU_SO)
        return CKR_USER_TYPE_INVALID;
    const Login wanted = userType == CKU_USER ? Login::User : Login::So;
    if (loginOf(*slot) == wanted)
        return CKR_USER_ALREADY_LOGGED_IN;
    if (loginOf(*slot) != Login::None)
        return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    // One read-only session on this slot is enough to refuse the SO; read-only sessions on other
    // keys do not matter.
    if (wanted == Login::So) {
        for (const auto &entry : sessions_) {
            if (entry.second.slot == session->slot && !(entry.second.flags & CKF_RW_SESSION))
                return CKR_SESSION_READ_ONLY_EXISTS;
        }
    }
    if (CK_RV rv = load(*slot); rv != CKR_OK)
        return rv;
    // An empty user PIN goes to the sensor only if the model has one. On other models it goes on
    // to the PIN check like any other text.
    if (wanted == Login::User && len == 0 && hasSensor(slot->record.model))
        return fingerLogin(lock, h);
    // Starts as a failure, so a callback that did not run could not be taken for a correct PIN.
    PinResult result{Status::IoError, 0};
    const PinType type = wanted == Login::User ? PinType::User : PinType::So;
    // The callback returns Ok even for a wrong PIN, because the update itself did not fail; the
    // verdict travels separately in result. That is why two checks follow: first the store's
    // status, then the PIN's.
    Status s = update(*slot, [&](KeyRecord &k) {
        result = verifyPinInRecord(k, type, pinText(pin, len));
        return Status::Ok;
    });
    if (s != Status::Ok)
        return toCkr(s);
    if (result.status != Status::Ok)
        return toCkr(result.status);
    setLogin(*slot, wanted);
    return CKR_OK;
}

// A login through the key's own sensor: waits (without holding the module lock) for the next
// presentation written by `simtoken finger`, then judges it against the enrolled fingers.
CK_RV Module::fingerLogin(std::unique_lock<std::mutex> &lock, CK_SESSION_HANDLE h)
{
    // The lock is held on entry and again on return. The session and slot are looked up by handle
    // here and once more after the wait, because pointers would not survive the unlocked stretch.
    Slot *slot = nullptr;
    Session *session = nullptr;
    if (CK_RV rv = sessionFor(h, session, slot); rv != CKR_OK)
        return rv;
    // A finger counts as a user login, so it needs a user PIN that is set and not locked, besides
    // finger tries left. Checking now spares the user a wait that could not succeed.
    if (!slot->record.userPin.isSet())
        return CKR_USER_PIN_NOT_INITIALIZED;
    if (slot->record.userPin.locked() || slot->record.fingers.remaining == 0)
        return CKR_PIN_LOCKED;
    // While the lock is released another call may finalize the module or drop the slot, so the
    // loop works only on its own store object, serial number and slot copy.
    const KeyStore store(store_->home());
    const std::string serial = slot->serial;
    const Slot probe = *slot; // for presence checks while unlocked
    lock.unlock();
    // A steady clock, so setting the system time does not stretch or shorten the wait.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(sensorTimeoutMs(kDefaultSensorTimeoutMs));
    PinResult result{Status::Pending, 0};
    for (;;) {
        if (!present(probe)) {
            result.status = Status::NotFound;
            break;
        }
        // Each look takes at most one sensor event. Without one the callback answers Pending,
        // which means look again; with one, the verdict lands in result and the callback returns
        // Ok, even if the finger did not match.
        Status s = store.update(serial, [&](KeyRecord &k) {
            auto event = takeSensorEvent(k, nowMs());
            if (!event)
                return Status::Pending;
            result = judgeFingerInRecord(k, *event);
            return Status::Ok;
        });
        if (s != Status::Pending && s != Status::Ok) {
            result.status = s;
            break;
        }
        if (result.status != Status::Pending)
            break;
        // Tested after the look at the sensor, so even a timeout of zero checks once for a waiting
        // event.
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kSensorPollMs));
    }
    lock.lock();
    // The session may have been closed, the module finalized or the key pulled during the wait. In
    // those cases the error is returned and no login is set, even if the finger matched.
    if (CK_RV rv = sessionFor(h, session, slot); rv != CKR_OK)
        return rv;
    // The loop changed the record through its own store and not through update, so the cached copy
    // is marked stale by hand.
    slot->loaded = false;
    load(*slot);
    switch (result.status) {
    case Status::Ok:
        // Another thread or program may have logged in during the wait, so the test made in login
        // has to be repeated before the state is set.
        if (loginOf(*slot) != Login::None)
            return loginOf(*slot) == Login::User ? CKR_USER_ALREADY_LOGGED_IN
                                                 : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
        setLogin(*slot, Login::User);
        return CKR_OK;
    case Status::Pending:
        return CKR_FUNCTION_CANCELED; // nobody presented a finger in time
    case Status::NotFound:
        return CKR_DEVICE_REMOVED;
    default:
        return toCkr(result.status);
    }
}

CK_RV Module::logout(CK_SESSION_HANDLE h)
{
    return withSession(h, [&](Session &session, Slot &slot) -> CK_RV {
        if (loginOf(slot) == Login::None)
            return CKR_USER_NOT_LOGGED_IN;
        setLogin(slot, Login::None);
        // Operations on private keys end with the login.
        for (auto &entry : sessions_) {
            // The login belongs to the slot, so signing and decrypting stop in all of its
            // sessions, not only in the calling one. A running search goes on; private handles it
            // already collected are refused by visibleObject.
            if (entry.second.slot == session.slot && entry.second.op != Operation::Find)
                entry.second.op = Operation::None;
        }
        return CKR_OK;
    });
}

// Lets a logged-in SO set the user's PIN without knowing the old one, which is why both a
// read/write session and the SO login are demanded before the record is touched.
CK_RV Module::initPin(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR pin, CK_ULONG len)
{
    return withSession(h, [&](Session &session, Slot &slot) -> CK_RV {
        if (!(session.flags & CKF_RW_SESSION))
            return CKR_SESSION_READ_ONLY;
        if (loginOf(slot) != Login::So)
            return CKR_USER_NOT_LOGGED_IN;
        if (!pin)
            return CKR_ARGUMENTS_BAD;
        Status s = update(slot, [&](KeyRecord &k) {
            // Checked inside the update because the limits belong to the record being changed.
            // Both ends are allowed: with limits of 6 and 16 bytes, 5 and 17 are refused while 6
            // and 16 pass.
            if (len < k.minPinLength || len > k.maxPinLength)
                return Status::PinLenRange;
            // The qualified name is needed, since a plain setPin would find the member function of
            // this class first.
            simtoken::setPin(k.userPin, pinText(pin, len));
            k.defaultPin = false;
            k.initialised = true;
            return Status::Ok;
        });
        return toCkr(s);
    });
}

CK_RV Module::setPin(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen, CK_UTF8CHAR_PTR newPin,
                     CK_ULONG newLen)
{
    return withSession(h, [&](Session &session, Slot &slot) -> CK_RV {
        if (!(session.flags & CKF_RW_SESSION))
            return CKR_SESSION_READ_ONLY;
        if ((!oldPin && oldLen) || (!newPin && newLen) || !oldPin || !newPin)
            return CKR_ARGUMENTS_BAD;
        // Changes the SO PIN only while the SO is logged in. In all other states, including no
        // login, it is the user PIN, and the old PIN is the proof.
        const PinType type = loginOf(slot) == Login::So ? PinType::So : PinType::User;
        PinResult result{Status::IoError, 0};
        Status s = update(slot, [&](KeyRecord &k) {
            // As in login, a wrong old PIN comes back in result and does not count as a failed
            // update.
            result = changePinInRecord(k, type, pinText(oldPin, oldLen), pinText(newPin, newLen));
            return Status::Ok;
        });
        if (s != Status::Ok)
            return toCkr(s);
        return toCkr(result.status);
    });
}

CK_RV Module::getObjectSize(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ULONG_PTR size)
{
    return withSession(h, [&](Session &, Slot &slot) -> CK_RV {
        if (!size)
            return CKR_ARGUMENTS_BAD;
        if (CK_RV rv = load(slot); rv != CKR_OK)
            return rv;
        // Only the handle is checked; the size itself is reported as unavailable, which the
        // standard permits.
        if (!visibleObject(slot, object))
            return CKR_OBJECT_HANDLE_INVALID;
        *size = CK_UNAVAILABLE_INFORMATION;
        return CKR_OK;
    });
}

CK_RV Module::getAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl,
                                CK_ULONG n)
{
    return withSession(h, [&](Session &, Slot &slot) -> CK_RV {
        if (!tmpl && n != 0)
            return CKR_ARGUMENTS_BAD;
        if (CK_RV rv = load(slot); rv != CKR_OK)
            return rv;
        const Object *o = visibleObject(slot, object);
        if (!o)
            return CKR_OBJECT_HANDLE_INVALID;
        // One bad attribute does not stop the loop: the rest are still filled in, and the first
        // error is the one returned. A sensitive attribute followed by an unknown one gives
        // CKR_ATTRIBUTE_SENSITIVE, with both lengths marked unavailable.
        CK_RV result = CKR_OK;
        auto note = [&](CK_RV rv) {
            if (result == CKR_OK)
                result = rv;
        };
        for (CK_ULONG i = 0; i < n; ++i) {
            CK_ATTRIBUTE &a = tmpl[i];
            // Tested before the lookup, so not even the length of a sensitive value gets out.
            if (o->isSensitive(a.type)) {
                a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                note(CKR_ATTRIBUTE_SENSITIVE);
                continue;
            }
            auto it = o->attributes.find(a.type);
            if (it == o->attributes.end()) {
                a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                note(CKR_ATTRIBUTE_TYPE_INVALID);
                continue;
            }
            const Bytes &bytes = it->second;
            // A null pValue is a length query. A program usually calls twice, first for the
            // lengths and then with buffers of that size.
            if (!a.pValue) {
                a.ulValueLen = bytes.size();
            } else if (a.ulValueLen < bytes.size()) {
                a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                note(CKR_BUFFER_TOO_SMALL);
            } else {
                // An empty vector may have a null data pointer, which memcpy must not be given
                // even for zero bytes.
                if (!bytes.empty())
                    std::memcpy(a.pValue, bytes.data(), bytes.size());
                a.ulValueLen = bytes.size();
            }
        }
        return result;
    });
}

// Does the whole search at once and stores the matching handles in the session; findObjects only
// deals them out. Objects that appear later are therefore missed until a new search. Private
// objects are left out silently without a user login.
CK_RV Module::findObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR tmpl, CK_ULONG n)
{
    return withSession(h, [&](Session &session, Slot &slot) -> CK_RV {
        if (!tmpl && n != 0)
            return CKR_ARGUMENTS_BAD;
        if (session.op != Operation::None)
            return CKR_OPERATION_ACTIVE;
        if (CK_RV rv = load(slot); rv != CKR_OK)
            return rv;
        session.found.clear();
        session.foundPos = 0;
        for (const Object &o : slot.objects) {
            if (o.isPrivate && loginOf(slot) != Login::User)
                continue;
            if (o.matches(tmpl, n))
                session.found.push_back(o.handle);
        }
        // Set last, so a call that fails earlier leaves no search active and needs no
        // findObjectsFinal.
        session.op = Operation::Find;
        return CKR_OK;
    });
}

CK_RV Module::findObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR out, CK_ULONG maxCount,
                          CK_ULONG_PTR countOut)
{
    return withSession(h, [&](Session &session, Slot &) -> CK_RV {
        if (!out || !countOut)
            return CKR_ARGUMENTS_BAD;
        if (session.op != Operation::Find)
            return CKR_OPERATION_NOT_INITIALIZED;
        // Continues where the last call stopped. With five matches and maxCount 2 the calls return
        // 2, 2, 1 and then 0, and the 0 tells the program it is done. The search stays active
        // until findObjectsFinal.
        CK_ULONG n = 0;
        while (n < maxCount && session.foundPos < session.found.size())
            out[n++] = session.found[session.foundPos++];
        *countOut = n;
        return CKR_OK;
    });
}

CK_RV Module::findObjectsFinal(CK_SESSION_HANDLE h)
{
    return withSession(h, [&](Session &session, Slot &) -> CK_RV {
        if (session.op != Operation::Find)
            return CKR_OPERATION_NOT_INITIALIZED;
        session.op = Operation::None;
        session.found.clear();
        return CKR_OK;
    });
}

// Shared checks of signInit and decryptInit. It leaves the session's operation untouched, so a
// refused init can simply be tried again. The object it returns points into the slot's cache, and
// the callers copy what they need before they return.
CK_RV Module::operationKey(Session &session, Slot &slot, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key,
                           const Object *&object)
{
    if (!mechanism)
        return CKR_ARGUMENTS_BAD;
    if (session.op != Operation::None)
        return CKR_OPERATION_ACTIVE;
    if (CK_RV rv = load(slot); rv != CKR_OK)
        return rv;
    if (loginOf(slot) != Login::User)
        return CKR_USER_NOT_LOGGED_IN;
    object = visibleObject(slot, key);
    return object ? CKR_OK : CKR_KEY_HANDLE_INVALID;
}

CK_RV Module::signInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    return withSession(h, [&](Session &session, Slot &slot) -> CK_RV {
        const Object *o = nullptr;
        if (CK_RV rv = operationKey(session, slot, mechanism, key, o); rv != CKR_OK)
            return rv;
        // A visible handle may also belong to a certificate or public key, so the class is tested
        // as well as the permission.
        if (o->objectClass != CKO_PRIVATE_KEY || !o->canSign)
            return CKR_KEY_FUNCTION_NOT_PERMITTED;
        SignMechanism m;
        if (CK_RV rv = checkSignMechanism(*mechanism, o->alg, m); rv != CKR_OK)
            return rv;
        // Worked out now and kept in the session, so later length queries need neither the key nor
        // a signature. A length of 0 means none could be found for this key, and no operation is
        // started.
        CK_ULONG length = signatureLength(o->pkcs8);
        if (length == 0)
            return CKR_DEVICE_ERROR;
        session.op = Operation::Sign;
        session.mechanism = m;
        // The key is copied because a reload can rebuild slot.objects before the signature is
        // asked for.
        session.keyPkcs8 = o->pkcs8;
        session.outputLength = length;
        session.accumulated.clear();
        return CKR_OK;
    });
}

// Ends the operation and clears the session's key copy before it looks at the buffer. Callers that
// want a too-small buffer to keep the operation alive must therefore compare sizes before calling
// this.
CK_RV Module::finishOutput(Session &session, const Bytes &result, CK_BYTE_PTR out, CK_ULONG_PTR outLen)
{
    session.op = Operation::None;
    session.accumulated.clear();
    session.keyPkcs8.clear();
    if (*outLen < result.size()) {
        *outLen = result.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, result.data(), result.size());
    *outLen = result.size();
    return CKR_OK;
}

CK_RV Module::finishSign(Session &session, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR sig,
                         CK_ULONG_PTR sigLen)
{
    // A length query, or a buffer too small, keeps the operation for the next call.
    if (!sig) {
        *sigLen = session.outputLength;
        return CKR_OK;
    }
    // With a 256-byte signature and a buffer of 100, the caller learns 256 and can repeat the call
    // with the same data. This has to come before the append below, or the repeated call would add
    // that data twice.
    if (*sigLen < session.outputLength) {
        *sigLen = session.outputLength;
        return CKR_BUFFER_TOO_SMALL;
    }
    session.accumulated.insert(session.accumulated.end(), data, data + len);
    Bytes signature;
    // A failed signature ends the operation, so the program has to start again with signInit.
    if (CK_RV rv = signData(session.keyPkcs8, session.mechanism, session.accumulated, signature);
        rv != CKR_OK) {
        session.op = Operation::None;
        session.accumulated.clear();
        return rv;
    }
    return finishOutput(session, signature, sig, sigLen);
}

CK_RV Module::sign(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR sig, CK_ULONG_PTR sigLen)
{
    return withSession(h, [&](Session &session, Slot &) -> CK_RV {
        if (session.op != Operation::Sign)
            return CKR_OPERATION_NOT_INITIALIZED;
        if ((!data && len != 0) || !sigLen)
            return CKR_ARGUMENTS_BAD;
        return finishSign(session, data, len, sig, sigLen);
    });
}

CK_RV Module::signUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len)
{
    return withSession(h, [&](Session &session, Slot &) -> CK_RV {
        if (session.op != Operation::Sign)
            return CKR_OPERATION_NOT_INITIALIZED;
        if (!data && len != 0)
            return CKR_ARGUMENTS_BAD;
        // The data is held in memory until the end, so its total is capped at 16 MiB, or 16777216
        // bytes. Exactly that much is accepted; one byte more ends the operation.
        if (session.accumulated.size() + len > 16 * 1024 * 1024) {
            session.op = Operation::None;
            session.accumulated.clear();
            return CKR_DATA_LEN_RANGE;
        }
        session.accumulated.insert(session.accumulated.end(), data, data + len);
        return CKR_OK;
    });
}

CK_RV Module::signFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR sig, CK_ULONG_PTR sigLen)
{
    return withSession(h, [&](Session &session, Slot &) -> CK_RV {
        if (session.op != Operation::Sign)
            return CKR_OPERATION_NOT_INITIALIZED;
        if (!sigLen)
            return CKR_ARGUMENTS_BAD;
        // All data came through signUpdate, so nothing is added here. Length queries and short
        // buffers behave as in sign.
        return finishSign(session, nullptr, 0, sig, sigLen);
    });
}

CK_RV Module::decryptInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    return withSession(h, [&](Session &session, Slot &slot) -> CK_RV {
        const Object *o = nullptr;
        if (CK_RV rv = operationKey(session, slot, mechanism, key, o); rv != CKR_OK)
            return rv;
        if (mechanism->mechanism != CKM_RSA_PKCS)
            return CKR_MECHANISM_INVALID;
        if (mechanism->ulParameterLen != 0)
            return CKR_MECHANISM_PARAM_INVALID;
        if (o->objectClass != CKO_PRIVATE_KEY || !o->canDecrypt)
            return CKR_KEY_FUNCTION_NOT_PERMITTED;
        session.op = Operation::Decrypt;
        session.keyPkcs8 = o->pkcs8;
        // An RSA signature is as long as the modulus, and a PKCS#1 plaintext is shorter than that,
        // so this serves as an upper bound. A 2048-bit key gives 256, while the plaintext has at
        // most 245 bytes.
        session.outputLength = signatureLength(o->pkcs8);
        return CKR_OK;
    });
}

CK_RV Module::decrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR out,
                      CK_ULONG_PTR outLen)
{
    return withSession(h, [&](Session &session, Slot &) -> CK_RV {
        if (session.op != Operation::Decrypt)
            return CKR_OPERATION_NOT_INITIALIZED;
        if ((!data && len != 0) || !outLen)
            return CKR_ARGUMENTS_BAD;
        if (!out) {
            *outLen = session.outputLength; // an upper bound, as the standard allows
            return CKR_OK;
        }
        // The true length is known only after decrypting, so that comes before the size test. A
        // call repeated after CKR_BUFFER_TOO_SMALL must pass the ciphertext again, and it is
        // decrypted a second time.
        Bytes plain;
        CK_RV rv = decryptData(session.keyPkcs8, Bytes(data, data + len), plain);
        if (rv != CKR_OK) {
            session.op = Operation::None;
            session.keyPkcs8.clear();
            return rv;
        }
        if (*outLen < plain.size()) {
            *outLen = plain.size(); // the operation stays active for a second call
            return CKR_BUFFER_TOO_SMALL;
        }
        return finishOutput(session, plain, out, outLen);
    });
}

CK_RV Module::generateRandom(CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG len)
{
    return withSession(h, [&](Session &, Slot &) -> CK_RV {
        if (!out && len != 0)
            return CKR_ARGUMENTS_BAD;
        // RAND_bytes takes an int, so a length above 2147483647 could not be passed on. A length
        // of 0 succeeds without calling it.
        if (len > 0x7FFFFFFF)
            return CKR_ARGUMENTS_BAD;
        if (len && RAND_bytes(out, static_cast<int>(len)) != 1)
            return CKR_FUNCTION_FAILED;
        return CKR_OK;
    });
}

// Reports the try counters without needing a session or a login. The four outputs are written only
// after every check has passed, so on an error the caller's variables are unchanged.
CK_RV Module::vendorGetPinInfo(CK_SLOT_ID id, CK_USER_TYPE userType, CK_ULONG *remaining,
                               CK_ULONG *maxRetries, CK_BBOOL *locked, CK_BBOOL *defaultPin)
{
    std::lock_guard lock(mutex_);
    if (CK_RV rv = checkInitialised(); rv != CKR_OK)
        return rv;
    if (!remaining || !maxRetries || !locked || !defaultPin)
        return CKR_ARGUMENTS_BAD;
    if (userType != CKU_USER && userType != CKU_SO)
        return CKR_USER_TYPE_INVALID;
    Slot *slot = nullptr;
    if (CK_RV rv = slotFor(id, slot); rv != CKR_OK)
        return rv;
    if (CK_RV rv = load(*slot); rv != CKR_OK)
        return rv;
    const KeyRecord &k = slot->record;
    const PinRecord &pin = k.pin(userType == CKU_USER ? PinType::User : PinType::So);
    *remaining = pin.remaining;
    *maxRetries = pin.maxRetries;
    *locked = pin.locked() ? CK_TRUE : CK_FALSE;
    *defaultPin = (userType == CKU_USER && k.defaultPin) ? CK_TRUE : CK_FALSE;
    return CKR_OK;
}

CK_RV Module::vendorSetTokenLabel(CK_SLOT_ID id, CK_UTF8CHAR_PTR label, CK_ULONG len)
{
    // The length is checked before the text is read.
    const bool usable = label && len != 0 && len <= kMaxLabelBytes;
    // An unusable label is replaced by an empty string and not read; the flag passed to withSlot
    // then marks the arguments as bad. The copy is made up front so the update works on its own
    // text.
    const std::string text = usable ? std::string(reinterpret_cast<const char *>(label), len) : std::string();
    return withSlot(id, usable && validLabel(text), [&](Slot &slot) {
        return toCkr(update(slot, [&](KeyRecord &k) {
            k.label = text;
            return Status::Ok;
        }));
    });
}

} // namespace simtoken
