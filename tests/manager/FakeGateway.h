// A token gateway over made-up keys, for page and model tests: every call can be made to fail
// with a chosen result, and a key can be pulled out after a number of calls, from which on every
// call answers as a removed device does.
#pragma once

#include "common/gateway/TokenGatewayApi.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstring>
#include <vector>

// These match the PKCS #11 codes CKR_DEVICE_ERROR, CKR_DEVICE_REMOVED and CKR_PIN_INCORRECT. The
// class itself returns only the last two; a test can put the first into failing or infoResult.
inline constexpr int32_t kCkrDeviceError = 0x30;
inline constexpr int32_t kCkrDeviceRemoved = 0x32;
inline constexpr int32_t kCkrPinIncorrect = 0xA0;

class FakeGateway final : public TokenGatewayApi
{
public:
    struct Key
    {
        TKeyInfo info;
        QString pin = QStringLiteral("12345678");
        int32_t retries = 10;
        int32_t maxRetries = 10;
        std::vector<QByteArray> containers;
        int32_t infoResult = 0; // token_get_info_ex of this key
    };

    // The position in this vector is the keyIndex of the calls, so erasing a key shifts the index
    // of those behind it.
    std::vector<Key> keys;
    // Result of the named call ("token_login", "LoadContainers", ...) instead of the key's answer.
    QMap<QString, int32_t> failing;
    // After this many calls every call answers CKR_DEVICE_REMOVED (-1: never).
    int pullAfterCalls = -1;
    // Names in call order, failed calls included. Its size is also the counter that pullAfterCalls
    // is compared with, so clearing it starts the count again.
    QStringList calls;

    static Key MakeKey(const char *serial, const char *label)
    {
        Key key;
        // At most size - 1 bytes are copied: a longer text is cut and the field's last byte is not
        // written here.
        std::strncpy(key.info.serialNumber, serial, sizeof(key.info.serialNumber) - 1);
        std::strncpy(key.info.label, label, sizeof(key.info.label) - 1);
        key.info.minPinLength = 6;
        key.info.maxPinLength = 16;
        key.info.initialised = 1;
        return key;
    }

    int32_t InitTokenLibrary(const QString &, const QString &, const QString &, const QString &) override
    {
        return Call("InitTokenLibrary");
    }
    int32_t uninit_pkcs11() override { return Call("uninit_pkcs11"); }
    int32_t FindKeys(int32_t &count) override
    {
        // Set before the call is recorded, so a failed search reports no keys instead of the
        // caller's old number.
        count = 0;
        if (const int32_t rtn = Call("FindKeys"))
            return rtn;
        count = static_cast<int32_t>(keys.size());
        // An empty list is a result of its own, not a success with count 0.
        return count == 0 ? TokenGateway::NoKeyFound : 0;
    }
    int32_t token_connect(int32_t keyIndex) override { return Call("token_connect", keyIndex); }
    int32_t token_get_info_ex(int32_t keyIndex, TKeyInfo &info) override
    {
        if (const int32_t rtn = Call("token_get_info_ex", keyIndex))
            return rtn;
        // An entry in failing hits this call for every key; infoResult fails one key while the
        // others can still be read. In both cases info stays as the caller passed it.
        if (const int32_t rtn = keys[static_cast<size_t>(keyIndex)].infoResult)
            return rtn;
        info = keys[static_cast<size_t>(keyIndex)].info;
        return 0;
    }
    int32_t token_get_pin_state(int32_t keyIndex, int32_t, TKeyPinState &state) override
    {
        // Cleared first, so a failed call leaves a default state and no counters from an earlier
        // key.
        state = TKeyPinState{};
        if (const int32_t rtn = Call("token_get_pin_state", keyIndex))
            return rtn;
        const Key &key = keys[static_cast<size_t>(keyIndex)];
        state.remainingRetries = key.retries;
        state.maxRetries = key.maxRetries;
        state.locked = key.retries == 0 ? 1 : 0;
        return 0;
    }
    int32_t token_login(int32_t keyIndex, const QString &pin, int32_t &remaining) override
    {
        if (const int32_t rtn = Call("token_login", keyIndex))
            return rtn;
        Key &key = keys[static_cast<size_t>(keyIndex)];
        if (pin != key.pin) {
            // With the default 10 tries, two wrong PINs give remaining 9 and then 8; a right one
            // puts the counter back to 10. When Call itself fails, neither the counter nor
            // remaining changes.
            remaining = --key.retries;
            return kCkrPinIncorrect;
        }
        key.retries = key.maxRetries;
        remaining = key.retries;
        return 0;
    }
    int32_t token_logout(int32_t keyIndex) override { return Call("token_logout", keyIndex); }
    int32_t token_change_upin(int32_t keyIndex, const QString &oldPin, const QString &newPin) override
    {
        if (const int32_t rtn = Call("token_change_upin", keyIndex))
            return rtn;
        Key &key = keys[static_cast<size_t>(keyIndex)];
        // Unlike token_login, a wrong old PIN here costs no try.
        if (oldPin != key.pin)
            return kCkrPinIncorrect;
        key.pin = newPin;
        return 0;
    }
    // The label is not stored: token_get_info_ex goes on giving the one in the key's info.
    int32_t token_set_label(int32_t keyIndex, const QString &) override
    {
        return Call("token_set_label", keyIndex);
    }
    int32_t token_reload_all_objects(int32_t keyIndex) override
    {
        return Call("token_reload_all_objects", keyIndex);
    }
    int32_t LoadContainers(int32_t keyIndex, TKeyInfo &info) override
    {
        if (const int32_t rtn = Call("LoadContainers", keyIndex))
            return rtn;
        const Key &key = keys[static_cast<size_t>(keyIndex)];
        info.containerCount = static_cast<int32_t>(key.containers.size());
        // Bounded by both sizes, so surplus containers are not copied, and name slots past the
        // key's last container keep what the caller had in them.
        for (size_t i = 0; i < key.containers.size() && i < info.containerNames.size(); ++i)
            info.containerNames[i] = key.containers[i];
        return 0;
    }
    int32_t ReadCertInfo(int32_t keyIndex, const QString &container, int32_t keySpec,
                         TKeyCertInfo &rec) override
    {
        if (const int32_t rtn = Call("ReadCertInfo", keyIndex))
            return rtn;
        if (keySpec != KeySpecSignature)
            return 0xE0; // one signature certificate per container
        // The name is built from the argument without a look at the key's containers: container
        // "A" gives "CN=A".
        rec.subjectName = QStringLiteral("CN=") + container;
        rec.keyBits = 2048;
        return 0;
    }
    int32_t container_get_cert(int32_t keyIndex, const QString &, int32_t, uint8_t *,
                               uint32_t *length) override
    {
        *length = 0;
        return Call("container_get_cert", keyIndex);
    }
    // The outputs are written before Call, so they are set even when it fails and the pointers
    // must not be null. The key buffer is left alone and its length is 0 on success too.
    int32_t container_get_pubkey(int32_t keyIndex, const QString &, int32_t, int32_t *algorithm,
                                 int32_t *bits, uint8_t *, uint32_t *keyLength) override
    {
        *keyLength = 0;
        *algorithm = KeyAlgorithmRSA;
        *bits = 2048;
        return Call("container_get_pubkey", keyIndex);
    }
    int32_t container_get_prikey(int32_t keyIndex, const QString &, int32_t, int32_t *algorithm,
                                 int32_t *bits) override
    {
        *algorithm = KeyAlgorithmRSA;
        *bits = 2048;
        return Call("container_get_prikey", keyIndex);
    }

private:
    // Every gateway method passes through here first. A zero result means that keyIndex is valid
    // for the methods that take one, which is why they index keys without a check of their own.
    int32_t Call(const char *name, int32_t keyIndex = 0)
    {
        calls << QLatin1String(name);
        // The current call is already in the list: with pullAfterCalls 2 the first two calls get
        // through and the third fails; with 0 the first one does.
        if (pullAfterCalls >= 0 && calls.size() > pullAfterCalls)
            return kCkrDeviceRemoved;
        // The three named calls concern no single key and must work with an empty list, where
        // their default index 0 would be out of range.
        if (keyIndex < 0 || (keyIndex >= static_cast<int32_t>(keys.size()) && std::strcmp(name, "FindKeys") &&
                             std::strcmp(name, "InitTokenLibrary") && std::strcmp(name, "uninit_pkcs11")))
            return kCkrDeviceRemoved;
        // Looked up last, so a pulled key or a bad index wins over a chosen result.
        return failing.value(QLatin1String(name), 0);
    }
};
