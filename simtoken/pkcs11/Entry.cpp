// The C entry points of libsimtoken-pkcs11.so. Each one forwards to the module core inside a
// guard that keeps exceptions from crossing the C boundary, and first applies the test knobs:
//   SIMTOKEN_CALL_DELAY_US      sleep that many microseconds before every call (a USB round trip)
//   SIMTOKEN_CALL_COUNT_FILE    append the name of every call, one per line, to this file
//   SIMTOKEN_FAULTS             a file of faults, read again at every call, one per line:
//     hang C_Name                 the call blocks while this line stays in the file
//     slot-list-changes           C_GetSlotList with a list answers CKR_BUFFER_TOO_SMALL and a
//                                 count larger than the one the NULL list call just gave
//     attribute-buffer-too-small  C_GetAttributeValue answers CKR_BUFFER_TOO_SMALL to every
//                                 template that carries a buffer
//     attribute-huge-length       C_GetAttributeValue gives CKA_VALUE's length as 0x7FFFFFFF
//     unreadable LABEL            C_GetAttributeValue of an object labelled LABEL (other than
//                                 CKA_LABEL itself) fails with CKR_GENERAL_ERROR
//     stale-token-info            C_GetTokenInfo answers from what it last said about the slot
//                                 until C_GetSlotList is called with a NULL list
//     blind-until-initialize      present at C_Initialize: no slot is listed until the next
//                                 C_Initialize (a driver that reads its readers only then)
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// pkcs11.h defines lower-case field-name macros; it comes after the system headers.
#include "Module.h"
#include "simtoken/vendor.h"

using simtoken::Module;

namespace {

// The two knobs that come from the environment itself. They are read once per process, so changing
// the variables after the first call has no effect, unlike the fault file.
struct CallKnobs
{
    long delayUs = 0;
    int countFd = -1;

    CallKnobs()
    {
        if (const char *d = std::getenv("SIMTOKEN_CALL_DELAY_US"); d && *d) {
            char *end = nullptr;
            long us = std::strtol(d, &end, 10);
            // The whole value must be a number from 1 to 10000000, which is 10 seconds; otherwise
            // there is no delay. "250" sleeps 250 microseconds, while "250us" leaves the delay at
            // 0.
            if (*end == '\0' && us > 0 && us <= 10000000)
                delayUs = us;
        }
        // If the file cannot be opened, countFd stays negative and calls are not counted; the
        // module works on regardless. The descriptor stays open for the life of the process and is
        // not passed on to programs it executes.
        if (const char *f = std::getenv("SIMTOKEN_CALL_COUNT_FILE"); f && *f)
            countFd = ::open(f, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
};

// Built on the first guarded call; the language makes that initialization happen once even when
// several threads call at the same time.
const CallKnobs &knobs()
{
    static const CallKnobs k;
    return k;
}

// The lines of the fault file; none without SIMTOKEN_FAULTS.
std::vector<std::string> faults()
{
    std::vector<std::string> lines;
    const char *path = std::getenv("SIMTOKEN_FAULTS");
    if (!path || !*path)
        return lines;
    // A file that is missing or cannot be opened yields no lines, so deleting it clears the faults
    // that are looked up per call.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // Trailing spaces and carriage returns are dropped so that a file with Windows line ends
        // still matches. Leading spaces stay, and an indented line matches no fault.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// Compares whole lines: "hang C_Sign" does not hold up C_SignInit. Each call reads the file anew,
// so code that asks about several faults should take the lines from faults() once, as
// attributeFault does.
bool hasFault(const std::string &fault)
{
    const std::vector<std::string> lines = faults();
    return std::find(lines.begin(), lines.end(), fault) != lines.end();
}

// The module state the faults keep: what C_GetTokenInfo said per slot, and a blind module.
struct FaultState
{
    // Guards both members below. C_GetTokenInfo does not hold it while the module core works, so a
    // slow token query does not block the other users of this state.
    std::mutex mutex;
    std::map<CK_SLOT_ID, CK_TOKEN_INFO> tokenInfo;
    bool blind = false;
};

FaultState &faultState()
{
    static FaultState *state = new FaultState; // never destroyed: a hung call may outlive main
    return *state;
}

// Runs one entry point: first the hang, then the count, then the delay, then the call itself. The
// order matters to tests: a hung call appears in the count file only after it is let go, and a
// delayed one appears before its delay. The function is noexcept, and both handlers turn an
// exception into a return value, since a C caller could not catch it.
template <typename F> CK_RV guarded(const char *name, F &&f) noexcept
{
    try {
        // A hung call touches nothing but the fault file until it is let go.
        while (hasFault(std::string("hang ") + name))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Fetched after the hang loop, so even the first call of a process can hang before the
        // count file is opened.
        const CallKnobs &k = knobs();
        if (k.countFd >= 0) {
            // The newline is part of the same string, so name and line end go out in a single
            // write. Its result is ignored: a full disk must not change what the call answers.
            std::string line = std::string(name) + "\n";
            // One write per line with O_APPEND keeps lines whole between processes.
            [[maybe_unused]] ssize_t n = ::write(k.countFd, line.data(), line.size());
        }
        if (k.delayUs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(k.delayUs));
        return f();
    } catch (const std::bad_alloc &) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

// For entry points without a fault of their own. The name is turned into the string that appears
// in the count file and after "hang" in the fault file, so it must be spelled exactly like the
// function.
#define FORWARD(name, call) return guarded(#name, [&] { return Module::instance().call; })

} // namespace

extern "C" {

// The fault state changes only after the core reports success; a failed call leaves the module as
// blind or as seeing as it was, with its token answers kept.
CK_RV C_Initialize(CK_VOID_PTR a)
{
    const CK_RV rv = guarded("C_Initialize", [&] { return Module::instance().initialize(a); });
    if (rv == CKR_OK) {
        std::lock_guard lock(faultState().mutex);
        // Decided here and then kept: adding or removing the line later has no effect until the
        // next C_Initialize that succeeds. That is how a driver behaves that looks for its readers
        // only at start.
        faultState().blind = hasFault("blind-until-initialize");
        faultState().tokenInfo.clear();
    }
    return rv;
}
CK_RV C_Finalize(CK_VOID_PTR r)
{
    FORWARD(C_Finalize, finalize(r));
}
CK_RV C_GetInfo(CK_INFO_PTR i)
{
    FORWARD(C_GetInfo, getInfo(i));
}
// Each blind or slot-list-changes answer is given here without asking the core. Blindness is
// tested first and so hides the other fault.
CK_RV C_GetSlotList(CK_BBOOL p, CK_SLOT_ID_PTR l, CK_ULONG_PTR c)
{
    return guarded("C_GetSlotList", [&]() -> CK_RV {
        {
            // The inner block releases the lock before the fault file is read and the core is
            // called.
            std::lock_guard lock(faultState().mutex);
            // A NULL list is how a caller starts a fresh enumeration, so this is the point where
            // stale token answers are forgotten. It happens even while the module is blind.
            if (!l)
                faultState().tokenInfo.clear();
            // A blind module reports success with zero slots, as if no reader were attached, and
            // not an error.
            if (faultState().blind && c) {
                *c = 0;
                return CKR_OK;
            }
        }
        // Only the call that passes a list is hit; the size query before it gets the true count. A
        // caller that was told 2 and comes back with room for 2 reads 3 and CKR_BUFFER_TOO_SMALL,
        // as if a token had been plugged in between. While the line stays, every retry fails the
        // same way, so a caller that loops without a limit never ends.
        if (l && c && hasFault("slot-list-changes")) {
            *c += 1;
            return CKR_BUFFER_TOO_SMALL;
        }
        return Module::instance().getSlotList(p, l, c);
    });
}
// Blindness acts on C_GetSlotList alone: a caller that still holds a slot id reaches the core
// here.
CK_RV C_GetSlotInfo(CK_SLOT_ID s, CK_SLOT_INFO_PTR i)
{
    FORWARD(C_GetSlotInfo, getSlotInfo(s, i));
}
CK_RV C_GetTokenInfo(CK_SLOT_ID s, CK_TOKEN_INFO_PTR i)
{
    return guarded("C_GetTokenInfo", [&]() -> CK_RV {
        // A slot without a remembered answer falls through to the core, so the first query after a
        // NULL list call is true and the following ones repeat it. A PIN locked or a label changed
        // in between does not show.
        if (i && hasFault("stale-token-info")) {
            std::lock_guard lock(faultState().mutex);
            if (auto cached = faultState().tokenInfo.find(s); cached != faultState().tokenInfo.end()) {
                *i = cached->second;
                return CKR_OK;
            }
        }
        const CK_RV rv = Module::instance().getTokenInfo(s, i);
        // Remembered on every success, even without the fault. A test can therefore switch
        // stale-token-info on later and get the answer from before the switch. Failures are not
        // remembered and leave an earlier answer in place.
        if (rv == CKR_OK && i) {
            std::lock_guard lock(faultState().mutex);
            faultState().tokenInfo[s] = *i;
        }
        return rv;
    });
}
CK_RV C_GetMechanismList(CK_SLOT_ID s, CK_MECHANISM_TYPE_PTR l, CK_ULONG_PTR c)
{
    FORWARD(C_GetMechanismList, getMechanismList(s, l, c));
}
CK_RV C_GetMechanismInfo(CK_SLOT_ID s, CK_MECHANISM_TYPE t, CK_MECHANISM_INFO_PTR i)
{
    FORWARD(C_GetMechanismInfo, getMechanismInfo(s, t, i));
}
CK_RV C_InitPIN(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR p, CK_ULONG l)
{
    FORWARD(C_InitPIN, initPin(h, p, l));
}
// Both PINs are passed on as pointer and length, as PKCS#11 hands them over; they need not end in
// a zero byte.
CK_RV C_SetPIN(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR o, CK_ULONG ol, CK_UTF8CHAR_PTR n, CK_ULONG nl)
{
    FORWARD(C_SetPIN, setPin(h, o, ol, n, nl));
}
// The application pointer and the notify callback are dropped here, so the core cannot call the
// application back about a session.
CK_RV C_OpenSession(CK_SLOT_ID s, CK_FLAGS f, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR h)
{
    FORWARD(C_OpenSession, openSession(s, f, h));
}
CK_RV C_CloseSession(CK_SESSION_HANDLE h)
{
    FORWARD(C_CloseSession, closeSession(h));
}
CK_RV C_CloseAllSessions(CK_SLOT_ID s)
{
    FORWARD(C_CloseAllSessions, closeAllSessions(s));
}
CK_RV C_GetSessionInfo(CK_SESSION_HANDLE h, CK_SESSION_INFO_PTR i)
{
    FORWARD(C_GetSessionInfo, getSessionInfo(h, i));
}
CK_RV C_Login(CK_SESSION_HANDLE h, CK_USER_TYPE u, CK_UTF8CHAR_PTR p, CK_ULONG l)
{
    FORWARD(C_Login, login(h, u, p, l));
}
CK_RV C_Logout(CK_SESSION_HANDLE h)
{
    FORWARD(C_Logout, logout(h));
}
CK_RV C_GetObjectSize(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ULONG_PTR s)
{
    FORWARD(C_GetObjectSize, getObjectSize(h, o, s));
}
} // extern "C"

namespace {

// The fault answers of C_GetAttributeValue; applied false when none applies.
CK_RV attributeFault(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n, bool &applied)
{
    applied = true;
    const std::vector<std::string> lines = faults();
    auto has = [&](const std::string &f) { return std::find(lines.begin(), lines.end(), f) != lines.end(); };
    // A pure size query, with every pValue null, is let through. The caller thus learns a
    // plausible size first and fails only when it returns with a buffer.
    if (has("attribute-buffer-too-small") &&
        std::any_of(t, t + n, [](const CK_ATTRIBUTE &a) { return a.pValue; })) {
        // Entries with a buffer are marked as unavailable, which overwrites the buffer size the
        // caller had put there. Entries without one keep their value.
        for (CK_ULONG i = 0; i < n; ++i)
            if (t[i].pValue)
                t[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_BUFFER_TOO_SMALL;
    }
    for (const std::string &line : lines) {
        // A template that asks for the label and nothing else is exempt, so a caller can still
        // find out which object it is failing on. A label asked for together with other attributes
        // fails with them.
        if (line.rfind("unreadable ", 0) != 0 || (n == 1 && t[0].type == CKA_LABEL))
            continue;
        // The object's label is asked of the core directly, not through C_GetAttributeValue, so
        // this extra query is neither counted nor delayed nor hit by a fault itself. Labels of up
        // to 255 bytes can be matched.
        char label[256] = {};
        CK_ATTRIBUTE a = {CKA_LABEL, label, sizeof label - 1};
        // "unreadable " is 11 characters long, so the line "unreadable Test key" is compared as
        // "Test key". The label may contain spaces, but trailing ones were cut when the file was
        // read. If the label query fails, the line does not apply.
        if (Module::instance().getAttributeValue(h, o, &a, 1) == CKR_OK &&
            std::string(label, a.ulValueLen) == line.substr(11))
            return CKR_GENERAL_ERROR;
    }
    // The core fills the template first, and then the length is replaced only where CKA_VALUE was
    // asked for without a buffer. A caller that trusts it would allocate 2147483647 bytes. A query
    // with a buffer gets the real value and length.
    if (has("attribute-huge-length")) {
        const CK_RV rv = Module::instance().getAttributeValue(h, o, t, n);
        for (CK_ULONG i = 0; i < n; ++i)
            if (t[i].type == CKA_VALUE && !t[i].pValue)
                t[i].ulValueLen = 0x7FFFFFFF;
        // applied is still true here: the core has already answered, and the caller must not ask
        // it a second time.
        return rv;
    }
    applied = false;
    return CKR_OK;
}

} // namespace

extern "C" {

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n)
{
    return guarded("C_GetAttributeValue", [&]() -> CK_RV {
        // With a null template there is nothing for the faults to work on, so the core alone
        // decides the answer.
        if (t) {
            bool applied = false;
            const CK_RV rv = attributeFault(h, o, t, n, applied);
            if (applied)
                return rv;
        }
        return Module::instance().getAttributeValue(h, o, t, n);
    });
}
// Searching is not touched by the attribute faults: an object named by an "unreadable" line is
// still found, and only reading its attributes fails.
CK_RV C_FindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR t, CK_ULONG n)
{
    FORWARD(C_FindObjectsInit, findObjectsInit(h, t, n));
}
CK_RV C_FindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR o, CK_ULONG m, CK_ULONG_PTR c)
{
    FORWARD(C_FindObjects, findObjects(h, o, m, c));
}
CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE h)
{
    FORWARD(C_FindObjectsFinal, findObjectsFinal(h));
}
// Signing is offered in one piece through C_Sign and in parts through C_SignUpdate and
// C_SignFinal. Each of these calls is counted and delayed separately, so signing in parts costs
// more simulated round trips.
CK_RV C_SignInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k)
{
    FORWARD(C_SignInit, signInit(h, m, k));
}
CK_RV C_Sign(CK_SESSION_HANDLE h, CK_BYTE_PTR d, CK_ULONG l, CK_BYTE_PTR s, CK_ULONG_PTR sl)
{
    FORWARD(C_Sign, sign(h, d, l, s, sl));
}
CK_RV C_SignUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR d, CK_ULONG l)
{
    FORWARD(C_SignUpdate, signUpdate(h, d, l));
}
CK_RV C_SignFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR s, CK_ULONG_PTR sl)
{
    FORWARD(C_SignFinal, signFinal(h, s, sl));
}
// Decryption works in one piece only: C_DecryptUpdate and C_DecryptFinal are among the unsupported
// functions below, so C_Decrypt has to follow.
CK_RV C_DecryptInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k)
{
    FORWARD(C_DecryptInit, decryptInit(h, m, k));
}
CK_RV C_Decrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR d, CK_ULONG l, CK_BYTE_PTR o, CK_ULONG_PTR ol)
{
    FORWARD(C_Decrypt, decrypt(h, d, l, o, ol));
}
CK_RV C_GenerateRandom(CK_SESSION_HANDLE h, CK_BYTE_PTR o, CK_ULONG l)
{
    FORWARD(C_GenerateRandom, generateRandom(h, o, l));
}

// The function list has no place for vendor functions, so callers look this one up by its symbol
// name. The separate declaration makes it visible even in a build that hides symbols by default;
// GCC does not accept the attribute in this position on a definition.
CK_RV C_Vendor_GetPinInfo(CK_SLOT_ID slot, CK_USER_TYPE user_type, CK_ULONG *remaining, CK_ULONG *max_retries,
                          CK_BBOOL *locked, CK_BBOOL *default_pin) __attribute__((visibility("default")));
CK_RV C_Vendor_GetPinInfo(CK_SLOT_ID slot, CK_USER_TYPE user_type, CK_ULONG *remaining, CK_ULONG *max_retries,
                          CK_BBOOL *locked, CK_BBOOL *default_pin)
{
    // Not covered by stale-token-info: the PIN state comes from the core even while C_GetTokenInfo
    // repeats an old answer.
    FORWARD(C_Vendor_GetPinInfo,
            vendorGetPinInfo(slot, user_type, remaining, max_retries, locked, default_pin));
}

// Exported by name in the same way. With C_InitToken not supported, this is the entry point that
// takes a new token label.
CK_RV C_Vendor_SetTokenLabel(CK_SLOT_ID slot, CK_UTF8CHAR_PTR label, CK_ULONG len)
    __attribute__((visibility("default")));
CK_RV C_Vendor_SetTokenLabel(CK_SLOT_ID slot, CK_UTF8CHAR_PTR label, CK_ULONG len)
{
    FORWARD(C_Vendor_SetTokenLabel, vendorSetTokenLabel(slot, label, len));
}

// Everything below is not offered by the simulated key.
#define NOT_SUPPORTED(name, args)                                                                            \
    CK_RV name args                                                                                          \
    {                                                                                                        \
        return guarded(#name, [] { return CKR_FUNCTION_NOT_SUPPORTED; });                                    \
    }

// The unsupported functions pass through the guard too, so they are counted, delayed and can hang
// like the others. They have to exist because the function list below points at them, and a caller
// may call through an entry without testing it for null.
NOT_SUPPORTED(C_InitToken, (CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR))
NOT_SUPPORTED(C_GetOperationState, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_SetOperationState,
              (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE))
NOT_SUPPORTED(C_CreateObject, (CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
NOT_SUPPORTED(C_CopyObject,
              (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
NOT_SUPPORTED(C_DestroyObject, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE))
NOT_SUPPORTED(C_SetAttributeValue, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG))
NOT_SUPPORTED(C_EncryptInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
NOT_SUPPORTED(C_Encrypt, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_EncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_EncryptFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_DecryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_DecryptFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_DigestInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR))
NOT_SUPPORTED(C_Digest, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_DigestUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
NOT_SUPPORTED(C_DigestKey, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE))
NOT_SUPPORTED(C_DigestFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_SignRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
NOT_SUPPORTED(C_SignRecover, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_VerifyInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
NOT_SUPPORTED(C_Verify, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG))
NOT_SUPPORTED(C_VerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
NOT_SUPPORTED(C_VerifyFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
NOT_SUPPORTED(C_VerifyRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
NOT_SUPPORTED(C_VerifyRecover, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_DigestEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_DecryptDigestUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_SignEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_DecryptVerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_GenerateKey,
              (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
NOT_SUPPORTED(C_GenerateKeyPair, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG,
                                  CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR))
NOT_SUPPORTED(C_WrapKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE,
                          CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED(C_UnwrapKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG,
                            CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
NOT_SUPPORTED(C_DeriveKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                            CK_OBJECT_HANDLE_PTR))
NOT_SUPPORTED(C_GetFunctionStatus, (CK_SESSION_HANDLE))
NOT_SUPPORTED(C_CancelFunction, (CK_SESSION_HANDLE))
NOT_SUPPORTED(C_WaitForSlotEvent, (CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR))

CK_RV C_SeedRandom(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG)
{
    // PKCS#11 has its own code for a token that does not accept seeds. It does not mean that
    // random numbers are missing: C_GenerateRandom is forwarded to the core.
    return guarded("C_SeedRandom", [] { return CKR_RANDOM_SEED_NOT_SUPPORTED; });
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) __attribute__((visibility("default")));
// Usually the first function an application looks up, and it works before C_Initialize because it
// does not touch the core.
CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    // The entries are matched by position, in the order of CK_FUNCTION_LIST in the PKCS#11 header.
    // Many of them share a signature, such as C_Encrypt and C_Digest, so the compiler would not
    // notice if two were swapped. The table is static because callers keep the pointer; every
    // caller gets the same one.
    static CK_FUNCTION_LIST functions = {
        {2, 40},
        C_Initialize,
        C_Finalize,
        C_GetInfo,
        C_GetFunctionList,
        C_GetSlotList,
        C_GetSlotInfo,
        C_GetTokenInfo,
        C_GetMechanismList,
        C_GetMechanismInfo,
        C_InitToken,
        C_InitPIN,
        C_SetPIN,
        C_OpenSession,
        C_CloseSession,
        C_CloseAllSessions,
        C_GetSessionInfo,
        C_GetOperationState,
        C_SetOperationState,
        C_Login,
        C_Logout,
        C_CreateObject,
        C_CopyObject,
        C_DestroyObject,
        C_GetObjectSize,
        C_GetAttributeValue,
        C_SetAttributeValue,
        C_FindObjectsInit,
        C_FindObjects,
        C_FindObjectsFinal,
        C_EncryptInit,
        C_Encrypt,
        C_EncryptUpdate,
        C_EncryptFinal,
        C_DecryptInit,
        C_Decrypt,
        C_DecryptUpdate,
        C_DecryptFinal,
        C_DigestInit,
        C_Digest,
        C_DigestUpdate,
        C_DigestKey,
        C_DigestFinal,
        C_SignInit,
        C_Sign,
        C_SignUpdate,
        C_SignFinal,
        C_SignRecoverInit,
        C_SignRecover,
        C_VerifyInit,
        C_Verify,
        C_VerifyUpdate,
        C_VerifyFinal,
        C_VerifyRecoverInit,
        C_VerifyRecover,
        C_DigestEncryptUpdate,
        C_DecryptDigestUpdate,
        C_SignEncryptUpdate,
        C_DecryptVerifyUpdate,
        C_GenerateKey,
        C_GenerateKeyPair,
        C_WrapKey,
        C_UnwrapKey,
        C_DeriveKey,
        C_SeedRandom,
        C_GenerateRandom,
        C_GetFunctionStatus,
        C_CancelFunction,
        C_WaitForSlotEvent,
    };
    // This call is counted, delayed and can hang as well, so the count file normally starts with
    // its name when an application loads the module this way.
    return guarded("C_GetFunctionList", [&] {
        if (!list)
            return CKR_ARGUMENTS_BAD;
        *list = &functions;
        return CKR_OK;
    });
}

} // extern "C"
