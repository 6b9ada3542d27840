// The token library's C entry points: key list, one session per key, the object cache, and the
// mapping of each function onto PKCS#11 calls.
#include "vantor/vantor.h"

#include "vantor/CertParse.h"
#include "vantor/KeyObjects.h"
#include "vantor/Module.h"
#include "vantor/ModuleWorker.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string.h>
#include <string>
#include <vector>

using namespace vantor;

namespace {

struct Key
{
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    bool connected = false;
    CK_RV sessionError = CKR_OK; // why a connected blank token has no session
    std::optional<ObjectCache> cache;
    CK_STATE cacheState = 0; // session state the cache was read in
};

// The library's state. Only the module's worker thread touches it: every function that needs
// the module runs its body there (OnWorker), so the module is called from one thread, in order.
struct Library
{
    bool initialised = false;
    Module module;
    ModuleCalls p11;
    std::vector<Key> keys;
};

Library &Lib()
{
    // Never destroyed: the worker thread may still be inside the module when the process ends.
    static Library *library = new Library;
    return *library;
}

ModuleWorker &Worker()
{
    static ModuleWorker *worker = [] {
        auto *w = new ModuleWorker;
        // A module that hung and came back: its sessions and slots may be anything now, so the
        // keys are gone until the next token_find (their sessions are not closed: that would
        // call into the module outside a call with a deadline).
        w->SetRecovery([] { Lib().keys.clear(); });
        return w;
    }();
    return *worker;
}

void Note(std::string line)
{
    Worker().Note(std::move(line));
}

// Runs body(library) on the module's worker thread and returns its result, or
// VANTOR_E_NOT_ANSWERING when the module did not answer in time. The body owns what it uses
// (copies of the arguments, shared result records): a call past its deadline runs on after the
// caller returned. No exception of any kind crosses the C boundary.
template <typename Body>
int32_t OnWorker(const char *function, Body body, uint32_t minimumTimeoutMs = 0) noexcept
{
    try {
        auto result = std::make_shared<int32_t>(VANTOR_E_INTERNAL);
        const bool answered = Worker().Run(
            function,
            [result, body = std::move(body)]() mutable {
                try {
                    *result = body(Lib());
                } catch (...) {
                    *result = VANTOR_E_INTERNAL;
                }
            },
            minimumTimeoutMs);
        return answered ? *result : VANTOR_E_NOT_ANSWERING;
    } catch (...) {
        return VANTOR_E_INTERNAL;
    }
}

// A copy of a text argument that the worker may still read after the caller returned; PINs are
// wiped when it goes.
struct OwnedText
{
    std::vector<char> bytes;
    explicit OwnedText(const char *text) : bytes(text, text + std::strlen(text) + 1) {}
    OwnedText(const OwnedText &) = delete;
    OwnedText &operator=(const OwnedText &) = delete;
    ~OwnedText() { explicit_bzero(bytes.data(), bytes.size()); }
    const char *c_str() const { return bytes.data(); }
    size_t size() const { return bytes.size() - 1; }
};

int32_t Rv(CK_RV rv)
{
    return static_cast<int32_t>(rv);
}

void CloseKeySession(Library &lib, Key &key)
{
    if (key.session != CK_INVALID_HANDLE)
        P11(lib.p11, C_CloseSession)(key.session);
    key.session = CK_INVALID_HANDLE;
    key.connected = false;
    key.cache.reset();
}

// Forgets the session of a key whose session the module no longer knows.
CK_RV Checked(Library &lib, Key &key, CK_RV rv)
{
    if (SessionLost(rv))
        CloseKeySession(lib, key);
    return rv;
}

// The module's slot list, read afresh: a NULL list first (a module such as OpenSC looks at its
// readers again only then), then the list. A list that changes at every reading or a count past
// any limit is the module's nonsense: said in the operation log, VANTOR_E_BAD_MODULE_ANSWER.
int32_t SlotList(Library &lib, CK_BBOOL tokenPresent, std::vector<CK_SLOT_ID> &ids)
{
    constexpr CK_ULONG MaxSlots = 4096;
    constexpr int Attempts = 5;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        CK_ULONG n = 0;
        CK_RV rv = P11(lib.p11, C_GetSlotList)(tokenPresent, nullptr, &n);
        if (rv != CKR_OK)
            return Rv(rv);
        if (n > MaxSlots) {
            Note("C_GetSlotList: " + std::to_string(n) + " slots, past any limit");
            return VANTOR_E_BAD_MODULE_ANSWER;
        }
        ids.assign(n, 0);
        if (n == 0)
            return 0;
        CK_ULONG filled = n;
        rv = P11(lib.p11, C_GetSlotList)(tokenPresent, ids.data(), &filled);
        if (rv == CKR_OK && filled <= n) {
            ids.resize(filled);
            return 0;
        }
        if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL)
            return Rv(rv);
        // The list changed between the two calls (a reader or card came): read it again.
    }
    Note("C_GetSlotList: the slot list changed at each of " + std::to_string(Attempts) + " readings");
    return VANTOR_E_BAD_MODULE_ANSWER;
}

// A removal check: the key's slot must be in a fresh list of slots with a token, and its session
// (when it has one) must still be valid. Cached token information never decides it.
int32_t StillPresent(Library &lib, Key &key)
{
    std::vector<CK_SLOT_ID> ids;
    if (int32_t rtn = SlotList(lib, CK_TRUE, ids))
        return rtn;
    if (std::find(ids.begin(), ids.end(), key.slot) == ids.end()) {
        CloseKeySession(lib, key);
        return Rv(CKR_TOKEN_NOT_PRESENT);
    }
    if (key.session != CK_INVALID_HANDLE) {
        CK_SESSION_INFO info{};
        const CK_RV rv = Checked(lib, key, P11(lib.p11, C_GetSessionInfo)(key.session, &info));
        if (rv != CKR_OK)
            return Rv(rv);
    }
    return 0;
}

int32_t FindKey(Library &lib, int32_t index, Key *&key)
{
    if (!lib.initialised)
        return VANTOR_E_NOT_INITIALISED;
    if (index < 0 || static_cast<size_t>(index) >= lib.keys.size())
        return VANTOR_E_BAD_KEY_INDEX;
    key = &lib.keys[static_cast<size_t>(index)];
    return 0;
}

int32_t ConnectedKey(Library &lib, int32_t index, Key *&key)
{
    if (int32_t rtn = FindKey(lib, index, key))
        return rtn;
    if (!key->connected)
        return VANTOR_E_NOT_CONNECTED;
    // A blank token is listed without a session: whatever needs one answers as the module did.
    return key->session == CK_INVALID_HANDLE ? Rv(key->sessionError) : 0;
}

using KeyLookup = int32_t (*)(Library &, int32_t, Key *&);

// Runs body(lib, key) on the worker for the key at index, as find looks it up.
template <typename F>
int32_t OnWorkerKey(const char *function, int32_t index, KeyLookup find, F body,
                    uint32_t minimumTimeoutMs = 0)
{
    return OnWorker(
        function,
        [index, find, body = std::move(body)](Library &lib) mutable -> int32_t {
            Key *key = nullptr;
            if (int32_t rtn = find(lib, index, key))
                return rtn;
            return body(lib, *key);
        },
        minimumTimeoutMs);
}

// A login through the key's own reader (no PIN) waits for a finger: a person's pace, not the
// module's.
constexpr uint32_t ReaderLoginTimeoutMs = 120000;

// The key's objects, read again when the session's login state changed since they were read. The
// session check also notices a key that was pulled out.
int32_t Objects(Library &lib, int32_t index, const ObjectCache *&cache)
{
    Key *key = nullptr;
    if (int32_t rtn = ConnectedKey(lib, index, key))
        return rtn;
    CK_SESSION_INFO info{};
    CK_RV rv = Checked(lib, *key, P11(lib.p11, C_GetSessionInfo)(key->session, &info));
    if (rv != CKR_OK)
        return Rv(rv);
    if (!key->cache || key->cacheState != info.state) {
        ObjectCache fresh;
        std::vector<std::string> notes;
        rv = Checked(lib, *key, ReadObjects(lib.p11, key->session, fresh, notes));
        for (std::string &line : notes)
            Note("key " + std::to_string(index) + ": " + line);
        if (rv != CKR_OK)
            return Rv(rv);
        key->cache = std::move(fresh);
        key->cacheState = info.state;
    }
    cache = &*key->cache;
    return 0;
}

const Container *FindContainer(const ObjectCache &cache, const char *name)
{
    for (const Container &c : cache.containers)
        if (c.name == name)
            return &c;
    return nullptr;
}

// The pair of the named container that has what need asks for, from the key's objects.
int32_t ContainerPair(Library &lib, int32_t index, const char *container, int32_t keySpec, PairNeed need,
                      const ObjectCache *&cache, const KeyPair *&pair)
{
    if (int32_t rtn = Objects(lib, index, cache))
        return rtn;
    const Container *c = FindContainer(*cache, container);
    pair = c ? SelectPair(*c, keySpec, need, *cache) : nullptr;
    return pair ? 0 : VANTOR_E_NOT_FOUND;
}

bool ValidSpec(int32_t spec)
{
    return spec == 1 || spec == 2;
}

int32_t Clamp(CK_ULONG v)
{
    if (v == CK_UNAVAILABLE_INFORMATION)
        return -1;
    return v > static_cast<CK_ULONG>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(v);
}

int32_t Storage(CK_ULONG publicPart, CK_ULONG privatePart)
{
    const bool pub = publicPart != CK_UNAVAILABLE_INFORMATION;
    const bool priv = privatePart != CK_UNAVAILABLE_INFORMATION;
    if (!pub && !priv)
        return -1;
    const unsigned long long sum = (pub ? publicPart : 0ull) + (priv ? privatePart : 0ull);
    return sum > static_cast<unsigned long long>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(sum);
}

// Copies a blank-padded PKCS#11 text into a zero-terminated field.
void CopyPadded(char *out, size_t capacity, const CK_UTF8CHAR *in, size_t inLength)
{
    if (!out)
        return;
    size_t n = inLength;
    while (n > 0 && (in[n - 1] == ' ' || in[n - 1] == 0))
        --n;
    n = std::min(n, capacity - 1);
    std::memcpy(out, in, n);
    std::memset(out + n, 0, capacity - n);
}

// PKCS#11 takes PINs as non-const byte pointers; modules only read them.
CK_UTF8CHAR_PTR Utf8(const char *text)
{
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(text));
}

void Put(int32_t *out, int32_t value)
{
    if (out)
        *out = value;
}

int32_t CopyOut(const Bytes &data, uint8_t *buffer, uint32_t *length)
{
    if (data.size() > UINT32_MAX)
        return VANTOR_E_INTERNAL;
    const auto size = static_cast<uint32_t>(data.size());
    if (!buffer) {
        *length = size;
        return 0;
    }
    if (*length < size) {
        *length = size;
        return VANTOR_E_BUFFER_TOO_SMALL;
    }
    if (size > 0)
        std::memcpy(buffer, data.data(), size);
    *length = size;
    return 0;
}

struct PinInfo
{
    bool exact = false;
    int32_t remaining = VANTOR_RETRIES_UNKNOWN;
    int32_t maxRetries = VANTOR_RETRIES_UNKNOWN;
    bool locked = false;
    bool defaultPin = false;
    CK_FLAGS flags = 0;
};

// PIN state without spending a try: the vendor function when the module has it, else the flags.
CK_RV ReadPinInfo(Library &lib, Key &key, CK_USER_TYPE user, PinInfo &out)
{
    out = PinInfo{};
    if (lib.module.getPinInfo) {
        CK_ULONG remaining = 0, maxRetries = 0;
        CK_BBOOL locked = CK_FALSE, defaultPin = CK_FALSE;
        lib.p11.worker->Enter("C_Vendor_GetPinInfo");
        const CK_RV rv = lib.module.getPinInfo(key.slot, user, &remaining, &maxRetries, &locked, &defaultPin);
        if (rv == CKR_OK) {
            out.exact = true;
            out.remaining = Clamp(remaining);
            out.maxRetries = Clamp(maxRetries);
            out.locked = locked == CK_TRUE;
            out.defaultPin = defaultPin == CK_TRUE;
        } else if (rv != CKR_FUNCTION_NOT_SUPPORTED) {
            return Checked(lib, key, rv);
        }
    }
    CK_TOKEN_INFO info{};
    const CK_RV rv = Checked(lib, key, P11(lib.p11, C_GetTokenInfo)(key.slot, &info));
    if (rv != CKR_OK)
        return out.exact ? CKR_OK : rv;
    const bool so = user == CKU_SO;
    const CK_FLAGS lockedFlag = so ? CKF_SO_PIN_LOCKED : CKF_USER_PIN_LOCKED;
    const CK_FLAGS finalFlag = so ? CKF_SO_PIN_FINAL_TRY : CKF_USER_PIN_FINAL_TRY;
    const CK_FLAGS lowFlag = so ? CKF_SO_PIN_COUNT_LOW : CKF_USER_PIN_COUNT_LOW;
    const CK_FLAGS changeFlag = so ? CKF_SO_PIN_TO_BE_CHANGED : CKF_USER_PIN_TO_BE_CHANGED;
    out.flags =
        info.flags & (lockedFlag | finalFlag | lowFlag | changeFlag | CKF_PROTECTED_AUTHENTICATION_PATH);
    if (out.exact)
        return CKR_OK;
    out.locked = (info.flags & lockedFlag) != 0;
    out.defaultPin = (info.flags & changeFlag) != 0;
    if (out.locked)
        out.remaining = 0;
    else if (info.flags & finalFlag)
        out.remaining = 1;
    return CKR_OK;
}

bool LoggedIn(CK_STATE state)
{
    return state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS || state == CKS_RW_SO_FUNCTIONS;
}

} // namespace

extern "C" {

int32_t init_pkcs11(const char *module_path)
{
    if (!module_path || !*module_path)
        return VANTOR_E_BAD_ARGUMENT;
    auto path = std::make_shared<std::string>(module_path);
    return OnWorker("init_pkcs11", [path](Library &lib) -> int32_t {
        if (lib.initialised)
            return VANTOR_E_ALREADY_INITIALISED;
        Worker().Enter("C_Initialize");
        if (int32_t rtn = LoadModule(path->c_str(), lib.module))
            return rtn;
        lib.p11 = ModuleCalls{lib.module.fn, &Worker()};
        lib.initialised = true;
        lib.keys.clear();
        return 0;
    });
}

int32_t init_pkcs11_ex(const char *, const char *, const char *, const char *module_path)
{
    return init_pkcs11(module_path);
}

int32_t uninit_pkcs11(void)
{
    return OnWorker("uninit_pkcs11", [](Library &lib) -> int32_t {
        if (!lib.initialised)
            return VANTOR_E_NOT_INITIALISED;
        for (Key &key : lib.keys)
            CloseKeySession(lib, key);
        lib.keys.clear();
        lib.p11.worker->Enter("C_Finalize");
        UnloadModule(lib.module);
        lib.p11 = ModuleCalls{};
        lib.initialised = false;
        return 0;
    });
}

int32_t token_find(uint32_t slot_ids[32], uint32_t *count)
{
    if (!count)
        return VANTOR_E_BAD_ARGUMENT;
    auto found = std::make_shared<std::vector<CK_SLOT_ID>>();
    const uint32_t capacity = std::min<uint32_t>(*count, 32);
    const int32_t rtn = OnWorker("token_find", [found, capacity](Library &lib) -> int32_t {
        if (!lib.initialised)
            return VANTOR_E_NOT_INITIALISED;
        // The previous search's indexes lose their meaning: close its sessions.
        for (Key &key : lib.keys)
            CloseKeySession(lib, key);
        lib.keys.clear();

        // A module that reads its readers only at C_Initialize (OpenSC started before pcscd) lists
        // no slot at all, not even an empty reader, until it is initialised again. With the
        // sessions closed above nothing of the user's is lost; a module someone else in the
        // process initialised is left alone.
        if (lib.module.finalizeOnUnload) {
            CK_ULONG all = 0;
            const CK_RV rv = P11(lib.p11, C_GetSlotList)(CK_FALSE, nullptr, &all);
            if ((rv == CKR_OK && all == 0) || rv == CKR_CRYPTOKI_NOT_INITIALIZED) {
                const int32_t again = ReinitialiseModule(lib.module, Worker());
                Note("token_find: the module listed no slot; initialised it again, rtn=" +
                     std::to_string(again));
            }
        }

        std::vector<CK_SLOT_ID> ids;
        if (int32_t listed = SlotList(lib, CK_TRUE, ids))
            return listed;
        // A fixed slot with an uninitialised token is where a module offers to make a new token
        // (SoftHSM2's spare slot), not a key. A USB key sits in a removable slot and stays a key
        // even when it was never initialised, so that the user is told to initialise it.
        std::erase_if(ids, [&](CK_SLOT_ID id) {
            CK_SLOT_INFO slotInfo{};
            CK_TOKEN_INFO tokenInfo{};
            return P11(lib.p11, C_GetSlotInfo)(id, &slotInfo) == CKR_OK &&
                   !(slotInfo.flags & CKF_REMOVABLE_DEVICE) &&
                   P11(lib.p11, C_GetTokenInfo)(id, &tokenInfo) == CKR_OK &&
                   !(tokenInfo.flags & CKF_TOKEN_INITIALIZED);
        });
        ids.resize(std::min<size_t>(capacity, ids.size()));
        for (CK_SLOT_ID id : ids) {
            Key key;
            key.slot = id;
            lib.keys.push_back(std::move(key));
        }
        *found = ids;
        return 0;
    });
    if (rtn != 0) {
        *count = 0;
        return rtn;
    }
    for (size_t i = 0; i < found->size(); ++i)
        if (slot_ids)
            slot_ids[i] = static_cast<uint32_t>((*found)[i]);
    *count = static_cast<uint32_t>(found->size());
    return 0;
}

int32_t token_connect(int32_t index)
{
    return OnWorkerKey("token_connect", index, FindKey, [](Library &lib, Key &key) -> int32_t {
        CloseKeySession(lib, key);
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        CK_RV rv = P11(lib.p11, C_OpenSession)(key.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                               nullptr, &session);
        if (rv == CKR_TOKEN_WRITE_PROTECTED)
            rv = P11(lib.p11, C_OpenSession)(key.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
        if (rv != CKR_OK) {
            // Modules such as SoftHSM2 and OpenSC open no session on a token that was never
            // initialised. It is still a key the user should see (and be told to initialise), and
            // one blank token must not make the whole key search fail.
            CK_TOKEN_INFO info{};
            if (P11(lib.p11, C_GetTokenInfo)(key.slot, &info) == CKR_OK &&
                !(info.flags & CKF_TOKEN_INITIALIZED)) {
                key.connected = true;
                key.sessionError = rv;
                return 0;
            }
            return Rv(rv);
        }
        key.session = session;
        key.connected = true;
        return 0;
    });
}

int32_t token_get_info_ex(int32_t index, char serial[33], char label[129], char manufacturer[65],
                          char model[65], int32_t *max_pin, int32_t *min_pin, int32_t *max_so_pin,
                          int32_t *min_so_pin, int32_t *total_storage, int32_t *free_storage,
                          int32_t *hardware_version, int32_t *firmware_version, int32_t *initialised,
                          int32_t *extra)
{
    auto out = std::make_shared<CK_TOKEN_INFO>();
    const int32_t rtn =
        OnWorkerKey("token_get_info_ex", index, FindKey, [out](Library &lib, Key &key) -> int32_t {
            // Also the programs' removal check: the slot list decides, not what the module cached.
            if (int32_t gone = StillPresent(lib, key))
                return gone;
            return Rv(Checked(lib, key, P11(lib.p11, C_GetTokenInfo)(key.slot, out.get())));
        });
    if (rtn != 0)
        return rtn;
    const CK_TOKEN_INFO &info = *out;
    CopyPadded(serial, 33, info.serialNumber, sizeof info.serialNumber);
    CopyPadded(label, 129, info.label, sizeof info.label);
    CopyPadded(manufacturer, 65, info.manufacturerID, sizeof info.manufacturerID);
    CopyPadded(model, 65, info.model, sizeof info.model);
    Put(max_pin, Clamp(info.ulMaxPinLen));
    Put(min_pin, Clamp(info.ulMinPinLen));
    Put(max_so_pin, Clamp(info.ulMaxPinLen));
    Put(min_so_pin, Clamp(info.ulMinPinLen));
    Put(total_storage, Storage(info.ulTotalPublicMemory, info.ulTotalPrivateMemory));
    Put(free_storage, Storage(info.ulFreePublicMemory, info.ulFreePrivateMemory));
    Put(hardware_version, info.hardwareVersion.major << 8 | info.hardwareVersion.minor);
    Put(firmware_version, info.firmwareVersion.major << 8 | info.firmwareVersion.minor);
    Put(initialised, (info.flags & CKF_TOKEN_INITIALIZED) ? 1 : 0);
    Put(extra, static_cast<int32_t>(info.flags & 0x7fffffff));
    return 0;
}

int32_t token_get_pin_state(int32_t index, int32_t pin_type, int32_t *remaining, int32_t *max_retries,
                            int32_t *reserved1, int32_t *reserved2, int32_t *locked, int32_t *default_pin)
{
    if (pin_type != 0 && pin_type != 1)
        return VANTOR_E_BAD_ARGUMENT;
    auto pin = std::make_shared<PinInfo>();
    const int32_t rtn = OnWorkerKey(
        "token_get_pin_state", index, FindKey, [pin, pin_type](Library &lib, Key &key) -> int32_t {
            if (int32_t gone = StillPresent(lib, key))
                return gone;
            return Rv(ReadPinInfo(lib, key, pin_type == 1 ? CKU_USER : CKU_SO, *pin));
        });
    if (rtn != 0)
        return rtn;
    Put(remaining, pin->remaining);
    Put(max_retries, pin->maxRetries);
    Put(reserved1, pin->exact ? 1 : 0);
    Put(reserved2, static_cast<int32_t>(pin->flags & 0x7fffffff));
    Put(locked, pin->locked ? 1 : 0);
    Put(default_pin, pin->defaultPin ? 1 : 0);
    return 0;
}

int32_t token_login(int32_t index, const char *pin, int32_t *remaining)
{
    if (!pin)
        return VANTOR_E_BAD_ARGUMENT;
    auto text = std::make_shared<OwnedText>(pin);
    auto left = std::make_shared<int32_t>(VANTOR_RETRIES_UNKNOWN);
    const int32_t rtn = OnWorkerKey(
        "token_login", index, ConnectedKey,
        [text, left](Library &lib, Key &key) -> int32_t {
            key.cache.reset(); // what is visible changes with the login state
            CK_SESSION_INFO session{};
            CK_RV rv = Checked(lib, key, P11(lib.p11, C_GetSessionInfo)(key.session, &session));
            if (rv != CKR_OK)
                return Rv(rv);
            // A login while logged in would be accepted without checking the PIN.
            if (LoggedIn(session.state)) {
                rv = Checked(lib, key, P11(lib.p11, C_Logout)(key.session));
                if (rv != CKR_OK && rv != CKR_USER_NOT_LOGGED_IN)
                    return Rv(rv);
            }
            if (text->size() == 0) {
                CK_TOKEN_INFO info{};
                rv = Checked(lib, key, P11(lib.p11, C_GetTokenInfo)(key.slot, &info));
                if (rv != CKR_OK)
                    return Rv(rv);
                // The key's own reader (a fingerprint sensor) takes the place of the PIN.
                if (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH)
                    rv = P11(lib.p11, C_Login)(key.session, CKU_USER, nullptr, 0);
                else
                    rv = P11(lib.p11, C_Login)(key.session, CKU_USER, Utf8(text->c_str()), 0);
            } else {
                rv = P11(lib.p11, C_Login)(key.session, CKU_USER, Utf8(text->c_str()),
                                           static_cast<CK_ULONG>(text->size()));
            }
            rv = Checked(lib, key, rv);
            if (SessionLost(rv)) {
                *left = VANTOR_RETRIES_UNKNOWN;
            } else if (rv == CKR_PIN_LOCKED) {
                *left = 0;
            } else {
                PinInfo info;
                *left =
                    ReadPinInfo(lib, key, CKU_USER, info) == CKR_OK ? info.remaining : VANTOR_RETRIES_UNKNOWN;
            }
            return Rv(rv);
        },
        text->size() == 0 ? ReaderLoginTimeoutMs : 0);
    if (remaining)
        *remaining = rtn == VANTOR_E_NOT_ANSWERING ? VANTOR_RETRIES_UNKNOWN : *left;
    return rtn;
}

int32_t token_logout(int32_t index)
{
    return OnWorkerKey("token_logout", index, ConnectedKey, [](Library &lib, Key &key) -> int32_t {
        key.cache.reset();
        return Rv(Checked(lib, key, P11(lib.p11, C_Logout)(key.session)));
    });
}

int32_t token_change_upin(int32_t index, const char *old_pin, const char *new_pin)
{
    if (!old_pin || !new_pin)
        return VANTOR_E_BAD_ARGUMENT;
    auto oldText = std::make_shared<OwnedText>(old_pin);
    auto newText = std::make_shared<OwnedText>(new_pin);
    return OnWorkerKey("token_change_upin", index, ConnectedKey,
                       [oldText, newText](Library &lib, Key &key) -> int32_t {
                           const CK_RV rv = P11(lib.p11, C_SetPIN)(
                               key.session, Utf8(oldText->c_str()), static_cast<CK_ULONG>(oldText->size()),
                               Utf8(newText->c_str()), static_cast<CK_ULONG>(newText->size()));
                           return Rv(Checked(lib, key, rv));
                       });
}

int32_t token_set_label(int32_t index, const char label[64])
{
    if (!label)
        return VANTOR_E_BAD_ARGUMENT;
    const size_t length = strnlen(label, 64);
    auto text = std::make_shared<std::vector<CK_UTF8CHAR>>(label, label + length);
    return OnWorkerKey("token_set_label", index, FindKey, [text, length](Library &lib, Key &key) -> int32_t {
        if (!lib.module.setTokenLabel)
            return VANTOR_E_NOT_SUPPORTED;
        if (length == 0 || length == 64)
            return VANTOR_E_BAD_ARGUMENT;
        lib.p11.worker->Enter("C_Vendor_SetTokenLabel");
        return Rv(Checked(lib, key,
                          lib.module.setTokenLabel(key.slot, text->data(), static_cast<CK_ULONG>(length))));
    });
}

int32_t token_reload_all_objects(int32_t index)
{
    return OnWorkerKey("token_reload_all_objects", index, FindKey, [](Library &, Key &key) -> int32_t {
        key.cache.reset();
        return 0;
    });
}

int32_t token_get_slot_id(int32_t index, uint64_t *slot_id)
{
    if (!slot_id)
        return VANTOR_E_BAD_ARGUMENT;
    auto out = std::make_shared<uint64_t>(0);
    const int32_t rtn =
        OnWorkerKey("token_get_slot_id", index, FindKey, [out](Library &, Key &key) -> int32_t {
            *out = static_cast<uint64_t>(key.slot);
            return 0;
        });
    if (rtn == 0)
        *slot_id = *out;
    return rtn;
}

int32_t container_load_all(int32_t index, char *names, uint32_t *length)
{
    if (!length)
        return VANTOR_E_BAD_ARGUMENT;
    auto list = std::make_shared<Bytes>();
    const int32_t rtn = OnWorker("container_load_all", [index, list](Library &lib) -> int32_t {
        const ObjectCache *cache = nullptr;
        if (int32_t failed = Objects(lib, index, cache))
            return failed;
        for (const Container &c : cache->containers) {
            list->insert(list->end(), c.name.begin(), c.name.end());
            list->push_back(0);
        }
        return 0;
    });
    if (rtn != 0)
        return rtn;
    return CopyOut(*list, reinterpret_cast<uint8_t *>(names), length);
}

int32_t container_get_cert(int32_t index, const char *container, int32_t key_spec, uint8_t *cert,
                           uint32_t *length)
{
    if (!container || !length || !ValidSpec(key_spec))
        return VANTOR_E_BAD_ARGUMENT;
    auto name = std::make_shared<std::string>(container);
    auto der = std::make_shared<Bytes>();
    const int32_t rtn = OnWorker("container_get_cert", [index, name, key_spec, der](Library &lib) -> int32_t {
        const ObjectCache *cache = nullptr;
        const KeyPair *pair = nullptr;
        if (int32_t failed =
                ContainerPair(lib, index, name->c_str(), key_spec, PairNeed::Certificate, cache, pair))
            return failed;
        *der = cache->object(pair->cert).value;
        return 0;
    });
    if (rtn != 0)
        return rtn;
    return CopyOut(*der, cert, length);
}

int32_t container_get_pubkey(int32_t index, const char *container, int32_t key_spec, int32_t *algorithm,
                             int32_t *bits, uint8_t *key_blob, uint32_t *key_length)
{
    if (!container || !key_length || !ValidSpec(key_spec))
        return VANTOR_E_BAD_ARGUMENT;
    auto name = std::make_shared<std::string>(container);
    auto facts = std::make_shared<PublicKeyFacts>();
    const int32_t rtn =
        OnWorker("container_get_pubkey", [index, name, key_spec, facts](Library &lib) -> int32_t {
            const ObjectCache *cache = nullptr;
            const KeyPair *pair = nullptr;
            if (int32_t failed =
                    ContainerPair(lib, index, name->c_str(), key_spec, PairNeed::PublicKey, cache, pair))
                return failed;
            return PairPublicKey(*pair, *cache, *facts);
        });
    if (rtn != 0)
        return rtn;
    Put(algorithm, facts->algorithm);
    Put(bits, facts->bits);
    return CopyOut(facts->blob, key_blob, key_length);
}

int32_t container_get_prikey(int32_t index, const char *container, int32_t key_spec, int32_t *algorithm,
                             int32_t *bits)
{
    if (!container || !ValidSpec(key_spec))
        return VANTOR_E_BAD_ARGUMENT;
    auto name = std::make_shared<std::string>(container);
    auto out = std::make_shared<std::pair<int32_t, int32_t>>(0, 0);
    const int32_t rtn =
        OnWorker("container_get_prikey", [index, name, key_spec, out](Library &lib) -> int32_t {
            const ObjectCache *cache = nullptr;
            const KeyPair *pair = nullptr;
            if (int32_t failed =
                    ContainerPair(lib, index, name->c_str(), key_spec, PairNeed::PrivateKey, cache, pair))
                return failed;
            const KeyObject &priv = cache->object(pair->privateKey);
            if (priv.keyType != CKK_RSA && priv.keyType != CKK_EC)
                return VANTOR_E_UNSUPPORTED_KEY;
            int32_t size = 0;
            if (priv.keyType == CKK_RSA)
                size = BitLength(priv.modulus);
            else
                size = CurveBits(priv.ecParams);
            if (size == 0) {
                PublicKeyFacts facts;
                if (PairPublicKey(*pair, *cache, facts) == 0)
                    size = facts.bits;
            }
            *out = {priv.keyType == CKK_RSA ? 0 : 3, size};
            return 0;
        });
    if (rtn != 0)
        return rtn;
    Put(algorithm, out->first);
    Put(bits, out->second);
    return 0;
}

void helper_set_call_timeout(uint32_t milliseconds)
{
    Worker().SetTimeout(milliseconds == 0 ? ModuleWorker::DefaultTimeoutMs : milliseconds);
}

void helper_set_wait_hook(vantor_wait_hook hook, void *context)
{
    Worker().SetWaitHook(hook, context);
}

void helper_set_log_sink(vantor_log_sink sink, void *context)
{
    Worker().SetLogSink(sink, context);
}

int32_t helper_module_answering(void)
{
    return Worker().NotAnswering() ? 0 : 1;
}

void helper_end_waits(void)
{
    Worker().EndWaits();
}

int32_t helper_get_cert_info2(const uint8_t *cert, uint32_t length, char16_t subject[257],
                              char16_t issuer[257], int32_t *version, char serial[257], int32_t not_before[9],
                              int32_t not_after[9], int32_t *kind)
{
    if (!cert || length == 0)
        return VANTOR_E_BAD_ARGUMENT;
    try {
        CertInfo info;
        if (int32_t rtn = ParseCertInfo(cert, length, info))
            return rtn;
        auto copy16 = [](char16_t *out, const std::u16string &text) {
            if (!out)
                return;
            size_t n = std::min<size_t>(text.size(), 256);
            // Never split a surrogate pair at the cut.
            if (n == 256 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
                --n;
            std::copy_n(text.begin(), n, out);
            std::fill(out + n, out + 257, u'\0');
        };
        copy16(subject, info.subject);
        copy16(issuer, info.issuer);
        Put(version, info.version);
        if (serial) {
            const size_t n = std::min<size_t>(info.serialHex.size(), 256);
            std::memcpy(serial, info.serialHex.data(), n);
            std::memset(serial + n, 0, 257 - n);
        }
        if (not_before)
            std::copy_n(info.notBefore, 9, not_before);
        if (not_after)
            std::copy_n(info.notAfter, 9, not_after);
        Put(kind, info.kind);
        return 0;
    } catch (const std::exception &) {
        return VANTOR_E_INTERNAL;
    }
}

} // extern "C"
