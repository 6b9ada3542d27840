// A token gateway over made-up keys, shared by every test that runs program logic without the
// token library. The test lists the keys (records, PIN, tries, certificates), scripts failures
// per call or per key, pulls the keys out after a number of calls, or scripts the PIN state and
// login answers outright; the fake records every call in order, with the PINs it was given.
//
// Not locked: a call made on a worker thread (the fingerprint login) must be over before the
// test reads or changes the fake; the programs hand such results back through queued signals,
// which orders them.
#pragma once

#include "common/gateway/TokenGatewayApi.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <climits>
#include <deque>
#include <functional>
#include <vector>

// PKCS#11 results the fake answers with.
inline constexpr int32_t kCkrDeviceError = 0x30;
inline constexpr int32_t kCkrDeviceRemoved = 0x32;
inline constexpr int32_t kCkrObjectHandleInvalid = 0x82;
inline constexpr int32_t kCkrPinIncorrect = 0xA0;
inline constexpr int32_t kCkrPinLocked = 0xA4;
inline constexpr int32_t kCkrTokenNotPresent = 0xE0;
inline constexpr int32_t kCkrBufferTooSmall = 0x150;

class FakeTokenGateway : public TokenGatewayApi
{
public:
    struct Cert
    {
        Cert() = default;
        Cert(const QString &container, int32_t spec, const QString &subject, const QDate &notAfter = QDate())
            : container(container), spec(spec), subject(subject), notAfter(notAfter)
        {}

        QString container;
        int32_t spec = KeySpecSignature;
        QString subject;
        QDate notAfter; // invalid: no validity dates in the record
        int32_t keyBits = 2048;
        int32_t keyAlgorithm = KeyAlgorithmRSA; // what container_get_pubkey answers
        QByteArray der;                         // what container_get_cert hands out
    };

    struct Key
    {
        TKeyInfo info;
        QString pin = QStringLiteral("12345678");
        bool anyPin = false; // every PIN logs in (tests whose PINs are not the point)
        int32_t retries = 10;
        int32_t maxRetries = 10;
        int32_t defaultPin = 0; // the PIN state's "still the initial PIN"
        bool loggedIn = false;
        // Certificates in container order; the containers are the distinct names among them.
        std::vector<Cert> certs;
        // Result of the named call for this key instead of its answer. "token_connect" is also
        // what FindKeys reports when this key is the last one connected.
        QMap<QString, int32_t> failing;
    };

    struct PinStateAnswer
    {
        int32_t result = 0;
        TKeyPinState state;
    };
    struct LoginAnswer
    {
        int32_t result = 0;
        int32_t remaining = 0;
    };

    // An initialised key with the PIN lengths 6 to 16.
    static Key MakeKey(const QString &serial, const QString &label = QString());
    static PinStateAnswer State(int32_t locked, int32_t defaultPin, int32_t result = 0);

    // The plugged keys in slot order; a call naming any other slot answers CKR_DEVICE_REMOVED.
    std::vector<Key> keys;
    // Result of the named call ("token_login", "LoadContainers", ...) for every key.
    QMap<QString, int32_t> failing;
    // After this many recorded calls every call answers CKR_DEVICE_REMOVED (-1: never).
    int pullAfterCalls = -1;
    // Scripted answers, taken before the key's own: each PIN state query takes the next state
    // (the last one repeats), each login the next answer until none is left.
    std::deque<PinStateAnswer> pinStates;
    std::deque<LoginAnswer> logins;
    // Runs at every call, after it is recorded and before it is answered, with the call's name
    // and slot (-1 for the calls that name none).
    std::function<void(const QString &name, int32_t slot)> onCall;

    // Every call in order: "FindKeys", "token_login(0)", "token_get_pin_state(0,1)".
    QStringList calls;
    // The PINs given to token_login, and the (old, new) pairs given to token_change_upin.
    QStringList loginPins;
    QList<QPair<QString, QString>> changes;

    int CallCount(const QString &name) const;
    // The slot of the last call of that name; -1 when there was none.
    int32_t LastSlot(const QString &name) const;
    // Calls that use the PIN: logins and changes.
    int KeyPinCalls() const;

    int32_t InitTokenLibrary(const QString &, const QString &, const QString &, const QString &) override;
    int32_t uninit_pkcs11() override;
    int32_t FindKeys(int32_t &count) override;
    int32_t token_connect(int32_t keyIndex) override;
    int32_t token_get_info_ex(int32_t keyIndex, TKeyInfo &info) override;
    int32_t token_get_pin_state(int32_t keyIndex, int32_t pinType, TKeyPinState &state) override;
    int32_t token_login(int32_t keyIndex, const SecurePin &pin, int32_t &remaining) override;
    int32_t token_logout(int32_t keyIndex) override;
    int32_t token_change_upin(int32_t keyIndex, const SecurePin &oldPin, const SecurePin &newPin) override;
    int32_t token_set_label(int32_t keyIndex, const QString &label) override;
    int32_t token_reload_all_objects(int32_t keyIndex) override;
    int32_t LoadContainers(int32_t keyIndex, TKeyInfo &info) override;
    int32_t ReadCertInfo(int32_t keyIndex, const QString &container, int32_t keySpec,
                         TKeyCertInfo &rec) override;
    int32_t container_get_cert(int32_t keyIndex, const QString &container, int32_t keySpec, uint8_t *cert,
                               uint32_t *length) override;
    int32_t container_get_pubkey(int32_t keyIndex, const QString &container, int32_t keySpec,
                                 int32_t *algorithm, int32_t *bits, uint8_t *keyBlob,
                                 uint32_t *keyLength) override;
    int32_t container_get_prikey(int32_t keyIndex, const QString &container, int32_t keySpec,
                                 int32_t *algorithm, int32_t *bits) override;
    // The key's slot identifier is its slot index.
    int32_t token_get_slot_id(int32_t keyIndex, uint64_t &slotId) override;
    // The store functions are recorded ("container_addcert_to_store(Container,CSP,2)",
    // "helper_add_root_cert_to_store(ROOT)", "helper_store_begin(SERIAL)", "helper_store_end")
    // and then done by the token library's own store functions, on the user's NSS database of
    // the test's private home (TOKEN_NSSDB moves it): the keys are made up, the store is real.
    int32_t container_addcert_to_store(const QString &container, const QString &cspName, int32_t keySpec,
                                       uint32_t certLength, const uint8_t *cert) override;
    int32_t helper_add_root_cert_to_store(const QString &storeName, const uint8_t *cert,
                                          uint32_t certLength) override;
    int32_t helper_store_begin(const QString &keySerial) override;
    int32_t helper_store_end() override;

private:
    static constexpr int32_t kNoSlot = INT32_MIN; // a call that names no key

    // Records a call and answers what it meets before the key's own answer: a pulled key, a
    // slot with no key, a scripted failure. 0 lets the call go on.
    int32_t Enter(const QString &text, const QString &name, int32_t slot);
    int32_t Enter(const char *name);
    int32_t Enter(const char *name, int32_t slot);
    Key &At(int32_t slot) { return keys[static_cast<size_t>(slot)]; }
    const Cert *FindCert(int32_t slot, const QString &container, int32_t spec) const;
};
