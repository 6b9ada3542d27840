// The token library's C entry points: key list, one session per key, the object cache, and the
// mapping of each function onto PKCS#11 calls.
#include "vantor/vantor.h"

#include "vantor/CertParse.h"
#include "vantor/KeyObjects.h"
#include "vantor/Module.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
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

struct Library
{
    std::mutex mutex;
    bool initialised = false;
    Module module;
    std::vector<Key> keys;
};

Library &Lib()
{
    static Library library;
    return library;
}

// Runs body under the library lock; no exception of any kind crosses the C boundary.
template <typename F> int32_t Guarded(F &&body) noexcept
{
    try {
        std::lock_guard lock(Lib().mutex);
        return body(Lib());
    } catch (...) {
        return VANTOR_E_INTERNAL;
    }
}

int32_t Rv(CK_RV rv)
{
    return static_cast<int32_t>(rv);
}

// Results after which the session cannot be used any more: the key was pulled out or reset.
bool SessionLost(CK_RV rv)
{
    return rv == CKR_DEVICE_REMOVED || rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED ||
           rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_SLOT_ID_INVALID || rv == CKR_TOKEN_NOT_RECOGNIZED;
}

void CloseKeySession(Library &lib, Key &key)
{
    if (key.session != CK_INVALID_HANDLE)
        lib.module.fn->C_CloseSession(key.session);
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

// Runs body(lib, key) under the library lock for the key at index, as find looks it up.
template <typename F> int32_t GuardedKey(int32_t index, KeyLookup find, F &&body)
{
    return Guarded([&](Library &lib) -> int32_t {
        Key *key = nullptr;
        if (int32_t rtn = find(lib, index, key))
            return rtn;
        return body(lib, *key);
    });
}

// The key's objects, read again when the session's login state changed since they were read. The
// session check also notices a key that was pulled out.
int32_t Objects(Library &lib, int32_t index, const ObjectCache *&cache)
{
    Key *key = nullptr;
    if (int32_t rtn = ConnectedKey(lib, index, key))
        return rtn;
    CK_SESSION_INFO info{};
    CK_RV rv = Checked(lib, *key, lib.module.fn->C_GetSessionInfo(key->session, &info));
    if (rv != CKR_OK)
        return Rv(rv);
    if (!key->cache || key->cacheState != info.state) {
        ObjectCache fresh;
        rv = Checked(lib, *key, ReadObjects(lib.module.fn, key->session, fresh));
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
    const CK_RV rv = Checked(lib, key, lib.module.fn->C_GetTokenInfo(key.slot, &info));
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
    return Guarded([&](Library &lib) -> int32_t {
        if (lib.initialised)
            return VANTOR_E_ALREADY_INITIALISED;
        if (int32_t rtn = LoadModule(module_path, lib.module))
            return rtn;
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
    return Guarded([&](Library &lib) -> int32_t {
        if (!lib.initialised)
            return VANTOR_E_NOT_INITIALISED;
        for (Key &key : lib.keys)
            CloseKeySession(lib, key);
        lib.keys.clear();
        UnloadModule(lib.module);
        lib.initialised = false;
        return 0;
    });
}

int32_t token_find(uint32_t slot_ids[32], uint32_t *count)
{
    if (!count)
        return VANTOR_E_BAD_ARGUMENT;
    return Guarded([&](Library &lib) -> int32_t {
        if (!lib.initialised)
            return VANTOR_E_NOT_INITIALISED;
        // The previous search's indexes lose their meaning: close its sessions.
        for (Key &key : lib.keys)
            CloseKeySession(lib, key);
        lib.keys.clear();

        std::vector<CK_SLOT_ID> ids;
        CK_RV rv = CKR_BUFFER_TOO_SMALL;
        for (int attempt = 0; attempt < 5 && rv == CKR_BUFFER_TOO_SMALL; ++attempt) {
            CK_ULONG n = 0;
            rv = lib.module.fn->C_GetSlotList(CK_TRUE, nullptr, &n);
            if (rv != CKR_OK)
                break;
            ids.resize(n);
            rv = n == 0 ? CKR_OK : lib.module.fn->C_GetSlotList(CK_TRUE, ids.data(), &n);
            if (rv == CKR_OK)
                ids.resize(n);
        }
        if (rv != CKR_OK) {
            *count = 0;
            return Rv(rv);
        }
        // A fixed slot with an uninitialised token is where a module offers to make a new token
        // (SoftHSM2's spare slot), not a key. A USB key sits in a removable slot and stays a key
        // even when it was never initialised, so that the user is told to initialise it.
        std::erase_if(ids, [&](CK_SLOT_ID id) {
            CK_SLOT_INFO slotInfo{};
            CK_TOKEN_INFO tokenInfo{};
            return lib.module.fn->C_GetSlotInfo(id, &slotInfo) == CKR_OK &&
                   !(slotInfo.flags & CKF_REMOVABLE_DEVICE) &&
                   lib.module.fn->C_GetTokenInfo(id, &tokenInfo) == CKR_OK &&
                   !(tokenInfo.flags & CKF_TOKEN_INITIALIZED);
        });
        const size_t capacity = std::min<size_t>({*count, 32, ids.size()});
        for (size_t i = 0; i < capacity; ++i) {
            Key key;
            key.slot = ids[i];
            lib.keys.push_back(std::move(key));
            if (slot_ids)
                slot_ids[i] = static_cast<uint32_t>(ids[i]);
        }
        *count = static_cast<uint32_t>(capacity);
        return 0;
    });
}

int32_t token_connect(int32_t index)
{
    return GuardedKey(index, FindKey, [&](Library &lib, Key &key) -> int32_t {
        CloseKeySession(lib, key);
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        CK_RV rv = lib.module.fn->C_OpenSession(key.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                                nullptr, &session);
        if (rv == CKR_TOKEN_WRITE_PROTECTED)
            rv = lib.module.fn->C_OpenSession(key.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
        if (rv != CKR_OK) {
            // Modules such as SoftHSM2 and OpenSC open no session on a token that was never
            // initialised. It is still a key the user should see (and be told to initialise), and
            // one blank token must not make the whole key search fail.
            CK_TOKEN_INFO info{};
            if (lib.module.fn->C_GetTokenInfo(key.slot, &info) == CKR_OK &&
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
    return GuardedKey(index, FindKey, [&](Library &lib, Key &key) -> int32_t {
        CK_TOKEN_INFO info{};
        const CK_RV rv = Checked(lib, key, lib.module.fn->C_GetTokenInfo(key.slot, &info));
        if (rv != CKR_OK)
            return Rv(rv);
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
    });
}

int32_t token_get_pin_state(int32_t index, int32_t pin_type, int32_t *remaining, int32_t *max_retries,
                            int32_t *reserved1, int32_t *reserved2, int32_t *locked, int32_t *default_pin)
{
    if (pin_type != 0 && pin_type != 1)
        return VANTOR_E_BAD_ARGUMENT;
    return GuardedKey(index, FindKey, [&](Library &lib, Key &key) -> int32_t {
        PinInfo pin;
        const CK_RV rv = ReadPinInfo(lib, key, pin_type == 1 ? CKU_USER : CKU_SO, pin);
        if (rv != CKR_OK)
            return Rv(rv);
        Put(remaining, pin.remaining);
        Put(max_retries, pin.maxRetries);
        Put(reserved1, pin.exact ? 1 : 0);
        Put(reserved2, static_cast<int32_t>(pin.flags & 0x7fffffff));
        Put(locked, pin.locked ? 1 : 0);
        Put(default_pin, pin.defaultPin ? 1 : 0);
        return 0;
    });
}

int32_t token_login(int32_t index, const char *pin, int32_t *remaining)
{
    if (!pin)
        return VANTOR_E_BAD_ARGUMENT;
    return GuardedKey(index, ConnectedKey, [&](Library &lib, Key &key) -> int32_t {
        CK_FUNCTION_LIST *fn = lib.module.fn;
        key.cache.reset(); // what is visible changes with the login state
        CK_SESSION_INFO session{};
        CK_RV rv = Checked(lib, key, fn->C_GetSessionInfo(key.session, &session));
        if (rv != CKR_OK)
            return Rv(rv);
        // A login while logged in would be accepted without checking the PIN.
        if (LoggedIn(session.state)) {
            rv = Checked(lib, key, fn->C_Logout(key.session));
            if (rv != CKR_OK && rv != CKR_USER_NOT_LOGGED_IN)
                return Rv(rv);
        }
        const size_t length = std::strlen(pin);
        if (length == 0) {
            CK_TOKEN_INFO info{};
            rv = Checked(lib, key, fn->C_GetTokenInfo(key.slot, &info));
            if (rv != CKR_OK)
                return Rv(rv);
            // The key's own reader (a fingerprint sensor) takes the place of the PIN.
            if (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH)
                rv = fn->C_Login(key.session, CKU_USER, nullptr, 0);
            else
                rv = fn->C_Login(key.session, CKU_USER, Utf8(pin), 0);
        } else {
            rv = fn->C_Login(key.session, CKU_USER, Utf8(pin), static_cast<CK_ULONG>(length));
        }
        rv = Checked(lib, key, rv);
        if (remaining) {
            if (SessionLost(rv)) {
                *remaining = VANTOR_RETRIES_UNKNOWN;
            } else if (rv == CKR_PIN_LOCKED) {
                *remaining = 0;
            } else {
                PinInfo info;
                *remaining =
                    ReadPinInfo(lib, key, CKU_USER, info) == CKR_OK ? info.remaining : VANTOR_RETRIES_UNKNOWN;
            }
        }
        return Rv(rv);
    });
}

int32_t token_logout(int32_t index)
{
    return GuardedKey(index, ConnectedKey, [&](Library &lib, Key &key) -> int32_t {
        key.cache.reset();
        return Rv(Checked(lib, key, lib.module.fn->C_Logout(key.session)));
    });
}

int32_t token_change_upin(int32_t index, const char *old_pin, const char *new_pin)
{
    if (!old_pin || !new_pin)
        return VANTOR_E_BAD_ARGUMENT;
    return GuardedKey(index, ConnectedKey, [&](Library &lib, Key &key) -> int32_t {
        const CK_RV rv =
            lib.module.fn->C_SetPIN(key.session, Utf8(old_pin), static_cast<CK_ULONG>(std::strlen(old_pin)),
                                    Utf8(new_pin), static_cast<CK_ULONG>(std::strlen(new_pin)));
        return Rv(Checked(lib, key, rv));
    });
}

int32_t token_set_label(int32_t index, const char label[64])
{
    if (!label)
        return VANTOR_E_BAD_ARGUMENT;
    return GuardedKey(index, FindKey, [&](Library &lib, Key &key) -> int32_t {
        if (!lib.module.setTokenLabel)
            return VANTOR_E_NOT_SUPPORTED;
        const size_t length = strnlen(label, 64);
        if (length == 0 || length == 64)
            return VANTOR_E_BAD_ARGUMENT;
        std::vector<CK_UTF8CHAR> text(label, label + length);
        return Rv(Checked(lib, key,
                          lib.module.setTokenLabel(key.slot, text.data(), static_cast<CK_ULONG>(length))));
    });
}

int32_t token_reload_all_objects(int32_t index)
{
    return GuardedKey(index, FindKey, [](Library &, Key &key) -> int32_t {
        key.cache.reset();
        return 0;
    });
}

int32_t token_get_slot_id(int32_t index, uint64_t *slot_id)
{
    if (!slot_id)
        return VANTOR_E_BAD_ARGUMENT;
    return GuardedKey(index, FindKey, [&](Library &, Key &key) -> int32_t {
        *slot_id = static_cast<uint64_t>(key.slot);
        return 0;
    });
}

int32_t container_load_all(int32_t index, char *names, uint32_t *length)
{
    if (!length)
        return VANTOR_E_BAD_ARGUMENT;
    return Guarded([&](Library &lib) -> int32_t {
        const ObjectCache *cache = nullptr;
        if (int32_t rtn = Objects(lib, index, cache))
            return rtn;
        Bytes list;
        for (const Container &c : cache->containers) {
            list.insert(list.end(), c.name.begin(), c.name.end());
            list.push_back(0);
        }
        return CopyOut(list, reinterpret_cast<uint8_t *>(names), length);
    });
}

int32_t container_get_cert(int32_t index, const char *container, int32_t key_spec, uint8_t *cert,
                           uint32_t *length)
{
    if (!container || !length || !ValidSpec(key_spec))
        return VANTOR_E_BAD_ARGUMENT;
    return Guarded([&](Library &lib) -> int32_t {
        const ObjectCache *cache = nullptr;
        const KeyPair *pair = nullptr;
        if (int32_t rtn = ContainerPair(lib, index, container, key_spec, PairNeed::Certificate, cache, pair))
            return rtn;
        return CopyOut(cache->object(pair->cert).value, cert, length);
    });
}

int32_t container_get_pubkey(int32_t index, const char *container, int32_t key_spec, int32_t *algorithm,
                             int32_t *bits, uint8_t *key_blob, uint32_t *key_length)
{
    if (!container || !key_length || !ValidSpec(key_spec))
        return VANTOR_E_BAD_ARGUMENT;
    return Guarded([&](Library &lib) -> int32_t {
        const ObjectCache *cache = nullptr;
        const KeyPair *pair = nullptr;
        if (int32_t rtn = ContainerPair(lib, index, container, key_spec, PairNeed::PublicKey, cache, pair))
            return rtn;
        PublicKeyFacts facts;
        if (int32_t rtn = PairPublicKey(*pair, *cache, facts))
            return rtn;
        Put(algorithm, facts.algorithm);
        Put(bits, facts.bits);
        return CopyOut(facts.blob, key_blob, key_length);
    });
}

int32_t container_get_prikey(int32_t index, const char *container, int32_t key_spec, int32_t *algorithm,
                             int32_t *bits)
{
    if (!container || !ValidSpec(key_spec))
        return VANTOR_E_BAD_ARGUMENT;
    return Guarded([&](Library &lib) -> int32_t {
        const ObjectCache *cache = nullptr;
        const KeyPair *pair = nullptr;
        if (int32_t rtn = ContainerPair(lib, index, container, key_spec, PairNeed::PrivateKey, cache, pair))
            return rtn;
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
        Put(algorithm, priv.keyType == CKK_RSA ? 0 : 3);
        Put(bits, size);
        return 0;
    });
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
