// The core of the simulated key's PKCS#11 module: slots for the plugged keys, sessions, the
// login state (which belongs to the plugged key and is shared with the SKF library), objects and the sign and
// decrypt operations. The exported C functions (Entry.cpp) only forward here. One mutex serialises the calls;
// a fingerprint login releases it while it waits for the sensor.
#pragma once

#include "card/Card.h"
#include "store/KeyStore.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Objects.h"
#include "Signer.h"

namespace simtoken {

class Module
{
public:
    static Module &instance();

    CK_RV initialize(CK_VOID_PTR initArgs);
    CK_RV finalize(CK_VOID_PTR reservedArg);
    CK_RV getInfo(CK_INFO_PTR info);
    CK_RV getSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR countOut);
    CK_RV getSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info);
    CK_RV getTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info);
    CK_RV getMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR countOut);
    CK_RV getMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info);
    CK_RV initPin(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR pin, CK_ULONG len);
    CK_RV setPin(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen, CK_UTF8CHAR_PTR newPin,
                 CK_ULONG newLen);
    CK_RV openSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_SESSION_HANDLE_PTR out);
    CK_RV closeSession(CK_SESSION_HANDLE h);
    CK_RV closeAllSessions(CK_SLOT_ID slot);
    CK_RV getSessionInfo(CK_SESSION_HANDLE h, CK_SESSION_INFO_PTR info);
    CK_RV login(CK_SESSION_HANDLE h, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin, CK_ULONG len);
    CK_RV logout(CK_SESSION_HANDLE h);
    CK_RV getObjectSize(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ULONG_PTR size);
    CK_RV getAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl, CK_ULONG n);
    CK_RV findObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR tmpl, CK_ULONG n);
    CK_RV findObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR out, CK_ULONG maxCount,
                      CK_ULONG_PTR countOut);
    CK_RV findObjectsFinal(CK_SESSION_HANDLE h);
    CK_RV signInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV sign(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR sig, CK_ULONG_PTR sigLen);
    CK_RV signUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len);
    CK_RV signFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR sig, CK_ULONG_PTR sigLen);
    CK_RV decryptInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV decrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR out, CK_ULONG_PTR outLen);
    CK_RV generateRandom(CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG len);

    CK_RV vendorGetPinInfo(CK_SLOT_ID slot, CK_USER_TYPE userType, CK_ULONG *remaining, CK_ULONG *maxRetries,
                           CK_BBOOL *locked, CK_BBOOL *defaultPin);
    CK_RV vendorSetTokenLabel(CK_SLOT_ID slot, CK_UTF8CHAR_PTR label, CK_ULONG len);

private:
    // Who is logged in belongs to the plugged key, shared with the SKF library (card/Card.h).
    using Login = card::Login;
    enum class Operation
    {
        None,
        Find,
        Sign,
        Decrypt
    };

    struct Slot
    {
        std::string serial;
        std::string busPath; // the key's file in the bus folder
        PlugId plug;         // a pulled and re-plugged key is a new device
        // Cached record, reloaded when the key file changes (every write replaces the file).
        bool loaded = false;
        ino_t fileInode = 0;
        std::int64_t fileMtimeNs = 0;
        off_t fileSize = 0;
        KeyRecord record;
        std::vector<Object> objects;
        std::map<std::string, CK_OBJECT_HANDLE> handles; // object identity -> handle
    };

    struct Session
    {
        CK_SLOT_ID slot = 0;
        CK_FLAGS flags = 0;
        Operation op = Operation::None;
        std::vector<CK_OBJECT_HANDLE> found;
        std::size_t foundPos = 0;
        SignMechanism mechanism;
        Bytes keyPkcs8;
        CK_ULONG outputLength = 0;
        Bytes accumulated;
    };

    CK_RV checkInitialised() const;
    // Runs `body(slot)` under the module lock once the module is initialised, the call's
    // arguments are usable (else CKR_ARGUMENTS_BAD) and the slot's key is present, in that order.
    template <typename F> CK_RV withSlot(CK_SLOT_ID id, bool argumentsOk, F &&body)
    {
        std::lock_guard lock(mutex_);
        if (CK_RV rv = checkInitialised(); rv != CKR_OK)
            return rv;
        if (!argumentsOk)
            return CKR_ARGUMENTS_BAD;
        Slot *slot = nullptr;
        if (CK_RV rv = slotFor(id, slot); rv != CKR_OK)
            return rv;
        return body(*slot);
    }
    // Runs `body(session, slot)` under the module lock once the session checks passed.
    template <typename F> CK_RV withSession(CK_SESSION_HANDLE h, F &&body)
    {
        std::lock_guard lock(mutex_);
        Session *session = nullptr;
        Slot *slot = nullptr;
        if (CK_RV rv = sessionFor(h, session, slot); rv != CKR_OK)
            return rv;
        return body(*session, *slot);
    }
    bool present(const Slot &slot) const;
    Login loginOf(const Slot &slot) const;
    void setLogin(Slot &slot, Login login);
    void refreshSlots();
    // The slot number of a key, the same in every process and at every plug.
    CK_SLOT_ID slotIdFor(const std::string &serial) const;
    void dropSlot(CK_SLOT_ID id);
    // The slot of an id with its key still present; CKR_SLOT_ID_INVALID / CKR_TOKEN_NOT_PRESENT.
    CK_RV slotFor(CK_SLOT_ID id, Slot *&slot);
    // The session and its slot; a pulled key closes the slot's sessions (CKR_DEVICE_REMOVED).
    CK_RV sessionFor(CK_SESSION_HANDLE h, Session *&session, Slot *&slot);
    // Brings the slot's record and objects up to date; CKR_DEVICE_ERROR for an unusable key file.
    CK_RV load(Slot &slot);
    const Object *visibleObject(const Slot &slot, CK_OBJECT_HANDLE handle) const;
    CK_ULONG sessionCount(CK_SLOT_ID slot, bool rwOnly) const;
    // Read-modify-write of the slot's key; the cache is refreshed afterwards.
    Status update(Slot &slot, const std::function<Status(KeyRecord &)> &change);
    CK_RV fingerLogin(std::unique_lock<std::mutex> &lock, CK_SESSION_HANDLE h);
    // The checks a sign or decrypt operation starts with: no other operation, a logged-in user
    // and a visible key object.
    CK_RV operationKey(Session &session, Slot &slot, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key,
                       const Object *&object);
    // Ends a sign operation over the gathered data followed by `data`.
    CK_RV finishSign(Session &session, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR sig, CK_ULONG_PTR sigLen);
    CK_RV finishOutput(Session &session, const Bytes &result, CK_BYTE_PTR out, CK_ULONG_PTR outLen);

    std::mutex mutex_;
    bool initialised_ = false;
    std::unique_ptr<KeyStore> store_;
    std::map<CK_SLOT_ID, Slot> slots_;
    std::map<CK_SESSION_HANDLE, Session> sessions_;
    CK_SESSION_HANDLE nextSession_ = 1;
    CK_OBJECT_HANDLE nextObject_ = 1;
};

// Maps a store result onto a PKCS#11 return value.
CK_RV toCkr(Status status);

} // namespace simtoken
