/*
 * Answers gateway calls from keys held in memory. A call first passes through Enter, which records
 * it and may end it with a removed key or a scripted failure; on 0 the method goes on to its own
 * answer. Key calls then read or change the Key at that slot, so tries, PIN, label and login state
 * carry over to later calls. Certificate queries look their record up with FindCert, and the store
 * functions go on to the base class. Slots must be checked by Enter before At or FindCert is used,
 * since neither checks the range.
 */
#include "FakeTokenGateway.h"

#include "common/gateway/StoreOperations.h"

#include <QByteArray>
#include <algorithm>
#include <cstring>

// Text too long for its field is cut to fit with its terminator. The limit counts UTF-8 bytes, so
// a cut can fall inside a character.
FakeTokenGateway::Key FakeTokenGateway::MakeKey(const QString &serial, const QString &label)
{
    Key key;
    qstrncpy(key.info.serialNumber, serial.toUtf8().constData(), sizeof key.info.serialNumber);
    qstrncpy(key.info.label, label.toUtf8().constData(), sizeof key.info.label);
    key.info.minPinLength = 6;
    key.info.maxPinLength = 16;
    key.info.initialised = 1;
    return key;
}

FakeTokenGateway::PinStateAnswer FakeTokenGateway::State(int32_t locked, int32_t defaultPin, int32_t result)
{
    PinStateAnswer a;
    a.result = result;
    a.state.locked = locked;
    a.state.defaultPin = defaultPin;
    return a;
}

int FakeTokenGateway::CallCount(const QString &name) const
{
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const QString &c) {
        // Calls are recorded with or without arguments, so the name must be the whole text or be
        // followed by an opening bracket. This keeps token_get_info from counting
        // token_get_info_ex(0).
        return c == name ||
               (c.startsWith(name) && c.size() > name.size() && c[name.size()] == QLatin1Char('('));
    }));
}

int32_t FakeTokenGateway::LastSlot(const QString &name) const
{
    const QString prefix = name + QLatin1Char('(');
    // Searched from the newest call back. For token_get_pin_state(2,1) the prefix and closing
    // bracket are taken off, leaving 2,1, whose first part gives slot 2. The result means
    // something only for calls whose first argument is a slot.
    for (auto it = calls.crbegin(); it != calls.crend(); ++it) {
        if (it->startsWith(prefix)) {
            const QString args = it->mid(prefix.size()).chopped(1);
            return args.section(QLatin1Char(','), 0, 0).toInt();
        }
    }
    return -1;
}

int FakeTokenGateway::KeyPinCalls() const
{
    return CallCount(QStringLiteral("token_login")) + CallCount(QStringLiteral("token_change_upin"));
}

// The order of the checks decides which answer wins: pulled keys, then an unknown slot, then a
// failure scripted for every key, then one scripted for this key.
int32_t FakeTokenGateway::Enter(const QString &text, const QString &name, int32_t slot)
{
    // Recorded before any check, so calls that fail are counted as well.
    calls << text;
    // Run before the checks, so what the hook changes, such as the keys or the scripted failures,
    // already applies to this call.
    if (onCall)
        onCall(name, slot);
    // The size includes the current call: with pullAfterCalls at 2 the first two calls are
    // answered and the third is the first to find the key gone.
    if (pullAfterCalls >= 0 && calls.size() > pullAfterCalls)
        return kCkrDeviceRemoved;
    const bool keyed = slot != kNoSlot;
    if (keyed && (slot < 0 || slot >= static_cast<int32_t>(keys.size())))
        return kCkrDeviceRemoved;
    // A scripted 0 is the same as no script at all, so it cannot override a failure scripted for
    // the single key.
    if (const int32_t rtn = failing.value(name, 0))
        return rtn;
    if (keyed)
        return At(slot).failing.value(name, 0);
    return 0;
}

int32_t FakeTokenGateway::Enter(const char *name)
{
    const QString n = QLatin1String(name);
    return Enter(n, n, kNoSlot);
}

int32_t FakeTokenGateway::Enter(const char *name, int32_t slot)
{
    const QString n = QLatin1String(name);
    return Enter(QStringLiteral("%1(%2)").arg(n).arg(slot), n, slot);
}

const FakeTokenGateway::Cert *FakeTokenGateway::FindCert(int32_t slot, const QString &container,
                                                         int32_t spec) const
{
    // When two certificates share container and spec, the first is returned. The pointer goes into
    // the key's own list and is good only until that list changes.
    for (const Cert &c : keys[static_cast<size_t>(slot)].certs) {
        if (c.container == container && c.spec == spec)
            return &c;
    }
    return nullptr;
}

int32_t FakeTokenGateway::InitTokenLibrary(const QString &, const QString &, const QString &, const QString &)
{
    return Enter("InitTokenLibrary");
}

int32_t FakeTokenGateway::uninit_pkcs11()
{
    return Enter("uninit_pkcs11");
}

int32_t FakeTokenGateway::FindKeys(int32_t &count)
{
    // Cleared first, so a scripted failure or an empty key list reports no keys.
    count = 0;
    if (const int32_t rtn = Enter("FindKeys"))
        return rtn;
    if (keys.empty())
        return TokenGateway::NoKeyFound;
    count = static_cast<int32_t>(keys.size());
    // As the real search: every key counted, the result is the last connect's.
    return keys.back().failing.value(QStringLiteral("token_connect"), 0);
}

int32_t FakeTokenGateway::token_connect(int32_t keyIndex)
{
    return Enter("token_connect", keyIndex);
}

int32_t FakeTokenGateway::token_get_info_ex(int32_t keyIndex, TKeyInfo &info)
{
    if (const int32_t rtn = Enter("token_get_info_ex", keyIndex))
        return rtn;
    info = At(keyIndex).info;
    return 0;
}

int32_t FakeTokenGateway::token_get_pin_state(int32_t keyIndex, int32_t pinType, TKeyPinState &state)
{
    // Cleared before Enter, so a failed query does not leave an earlier state with the caller.
    state = TKeyPinState{};
    const QString name = QStringLiteral("token_get_pin_state");
    if (const int32_t rtn =
            Enter(QStringLiteral("%1(%2,%3)").arg(name).arg(keyIndex).arg(pinType), name, keyIndex))
        return rtn;
    if (!pinStates.empty()) {
        // Copied before the front is removed. With answers A and B queued, the first query gets A
        // and every later one B, because the last entry stays.
        const PinStateAnswer a = pinStates.front();
        if (pinStates.size() > 1)
            pinStates.pop_front();
        state = a.state;
        return a.result;
    }
    const Key &key = At(keyIndex);
    state.remainingRetries = key.retries;
    state.maxRetries = key.maxRetries;
    // The lock follows from the tries alone; there is no separate flag on the key.
    state.locked = key.retries == 0 ? 1 : 0;
    state.defaultPin = key.defaultPin;
    return 0;
}

int32_t FakeTokenGateway::token_login(int32_t keyIndex, const SecurePin &pin, int32_t &remaining)
{
    // Noted before Enter, so PINs of logins that fail or meet a pulled key are listed too.
    loginPins << pin.Text();
    if (const int32_t rtn = Enter("token_login", keyIndex))
        return rtn;
    Key &key = At(keyIndex);
    // A scripted answer sets the login state but leaves the key's tries alone. It is used up only
    // when Enter lets the call through.
    if (!logins.empty()) {
        const LoginAnswer a = logins.front();
        logins.pop_front();
        remaining = a.remaining;
        key.loggedIn = a.result == 0;
        return a.result;
    }
    // Tested before the PIN is compared, so even the correct PIN is refused once the tries are
    // gone.
    if (key.retries <= 0) {
        remaining = 0;
        return kCkrPinLocked;
    }
    // With one try left, a wrong PIN still answers kCkrPinIncorrect with 0 remaining;
    // kCkrPinLocked comes from the next login on.
    if (!key.anyPin && pin.Text() != key.pin) {
        remaining = --key.retries;
        return kCkrPinIncorrect;
    }
    // A successful login gives all tries back.
    key.retries = key.maxRetries;
    remaining = key.retries;
    key.loggedIn = true;
    return 0;
}

int32_t FakeTokenGateway::token_logout(int32_t keyIndex)
{
    if (const int32_t rtn = Enter("token_logout", keyIndex))
        return rtn;
    At(keyIndex).loggedIn = false;
    return 0;
}

int32_t FakeTokenGateway::token_change_upin(int32_t keyIndex, const SecurePin &oldPin,
                                            const SecurePin &newPin)
{
    changes.append({oldPin.Text(), newPin.Text()});
    if (const int32_t rtn = Enter("token_change_upin", keyIndex))
        return rtn;
    Key &key = At(keyIndex);
    // Unlike token_login, a wrong old PIN here takes no try from the key, and the stored PIN stays
    // as it was.
    if (!key.anyPin && oldPin.Text() != key.pin)
        return kCkrPinIncorrect;
    key.pin = newPin.Text();
    return 0;
}

int32_t FakeTokenGateway::token_set_label(int32_t keyIndex, const QString &label)
{
    if (const int32_t rtn = Enter("token_set_label", keyIndex))
        return rtn;
    TKeyInfo &info = At(keyIndex).info;
    std::memset(info.label, 0, sizeof info.label);
    // The label is cut to 63 bytes of UTF-8, not 63 characters, so accented or Chinese text
    // reaches the limit sooner.
    qstrncpy(info.label, label.toUtf8().left(63).constData(), sizeof info.label);
    return 0;
}

int32_t FakeTokenGateway::token_reload_all_objects(int32_t keyIndex)
{
    return Enter("token_reload_all_objects", keyIndex);
}

int32_t FakeTokenGateway::LoadContainers(int32_t keyIndex, TKeyInfo &info)
{
    if (const int32_t rtn = Enter("LoadContainers", keyIndex))
        return rtn;
    QStringList names;
    // A container holding both a signature and an exchange certificate is listed once, at the
    // place where its name first appears.
    for (const Cert &c : At(keyIndex).certs) {
        if (!names.contains(c.container))
            names << c.container;
    }
    // Names beyond MaxContainers are dropped and flagged, so containerCount does not exceed the
    // array.
    const int kept = std::min<int>(static_cast<int>(names.size()), TKeyInfo::MaxContainers);
    info.containerCount = kept;
    info.containersTruncated = names.size() > kept;
    for (int i = 0; i < kept; ++i)
        info.containerNames[static_cast<size_t>(i)] = names[i].toUtf8();
    return 0;
}

int32_t FakeTokenGateway::ReadCertInfo(int32_t keyIndex, const QString &container, int32_t keySpec,
                                       TKeyCertInfo &rec)
{
    if (const int32_t rtn = Enter("ReadCertInfo", keyIndex))
        return rtn;
    const Cert *cert = FindCert(keyIndex, container, keySpec);
    if (!cert)
        return kCkrObjectHandleInvalid;
    rec.subjectName = cert->subject;
    rec.keyAlgorithm = KeyAlgorithmRSA;
    rec.keyBits = cert->keyBits;
    // A certificate larger than the record is cut to its capacity and the call still succeeds,
    // whereas container_get_cert refuses one that does not fit.
    rec.certificateLength =
        static_cast<uint32_t>(std::min<qsizetype>(cert->der.size(), TKeyCertInfo::CertificateCapacity));
    std::memcpy(rec.certificate, cert->der.constData(), rec.certificateLength);
    // Without a valid date these fields keep whatever the caller's record held.
    if (cert->notAfter.isValid()) {
        rec.notAfter[0] = cert->notAfter.year();
        rec.notAfter[1] = cert->notAfter.month();
        rec.notAfter[2] = cert->notAfter.day();
        rec.notAfterText = cert->notAfter.toString(QStringLiteral("yyyy-MM-dd"));
    }
    return 0;
}

int32_t FakeTokenGateway::container_get_cert(int32_t keyIndex, const QString &container, int32_t keySpec,
                                             uint8_t *cert, uint32_t *length)
{
    // The length is the buffer's room on entry and the certificate's size on return, so the room
    // is saved before the zero overwrites it.
    const uint32_t capacity = *length;
    *length = 0;
    if (const int32_t rtn = Enter("container_get_cert", keyIndex))
        return rtn;
    const Cert *c = FindCert(keyIndex, container, keySpec);
    if (!c)
        return kCkrObjectHandleInvalid;
    *length = static_cast<uint32_t>(c->der.size());
    // The size needed is already in *length at this point: a 1200-byte certificate with room for
    // 1000 returns kCkrBufferTooSmall and 1200, and nothing is copied.
    if (*length > capacity)
        return kCkrBufferTooSmall;
    std::memcpy(cert, c->der.constData(), *length);
    return 0;
}

// Only the algorithm and bit count are answered. The key buffer is not written, and the key length
// stays 0 even on success.
int32_t FakeTokenGateway::container_get_pubkey(int32_t keyIndex, const QString &container, int32_t keySpec,
                                               int32_t *algorithm, int32_t *bits, uint8_t *,
                                               uint32_t *keyLength)
{
    *keyLength = 0;
    if (const int32_t rtn = Enter("container_get_pubkey", keyIndex))
        return rtn;
    const Cert *c = FindCert(keyIndex, container, keySpec);
    if (!c)
        return kCkrObjectHandleInvalid;
    *algorithm = c->keyAlgorithm;
    *bits = c->keyBits;
    return 0;
}

// The algorithm is RSA whatever the certificate says; the per-certificate keyAlgorithm affects
// container_get_pubkey only.
int32_t FakeTokenGateway::container_get_prikey(int32_t keyIndex, const QString &container, int32_t keySpec,
                                               int32_t *algorithm, int32_t *bits)
{
    if (const int32_t rtn = Enter("container_get_prikey", keyIndex))
        return rtn;
    const Cert *c = FindCert(keyIndex, container, keySpec);
    if (!c)
        return kCkrObjectHandleInvalid;
    *algorithm = KeyAlgorithmRSA;
    *bits = c->keyBits;
    return 0;
}

int32_t FakeTokenGateway::token_get_slot_id(int32_t keyIndex, uint64_t &slotId)
{
    if (const int32_t rtn = Enter("token_get_slot_id", keyIndex))
        return rtn;
    slotId = static_cast<uint64_t>(keyIndex);
    return 0;
}

int32_t FakeTokenGateway::container_addcert_to_store(const QString &container, const QString &cspName,
                                                     int32_t keySpec, uint32_t certLength,
                                                     const uint8_t *cert)
{
    const QString name = QStringLiteral("container_addcert_to_store");
    if (const int32_t rtn =
            Enter(QStringLiteral("%1(%2,%3,%4)").arg(name, container, cspName).arg(keySpec), name, kNoSlot))
        return rtn;
    // The class name is needed in this call: without it the override would call itself without
    // end.
    return TokenGateway::container_addcert_to_store(container, cspName, keySpec, certLength, cert);
}

int32_t FakeTokenGateway::helper_add_root_cert_to_store(const QString &storeName, const uint8_t *cert,
                                                        uint32_t certLength)
{
    const QString name = QStringLiteral("helper_add_root_cert_to_store");
    // The store name is part of the recorded text, but no slot is passed, so only failures
    // scripted for the whole gateway apply, not those of a key.
    if (const int32_t rtn = Enter(QStringLiteral("%1(%2)").arg(name, storeName), name, kNoSlot))
        return rtn;
    return TokenGateway::helper_add_root_cert_to_store(storeName, cert, certLength);
}

int32_t FakeTokenGateway::helper_store_begin(const QString &keySerial)
{
    const QString name = QStringLiteral("helper_store_begin");
    if (const int32_t rtn = Enter(QStringLiteral("%1(%2)").arg(name, keySerial), name, kNoSlot))
        return rtn;
    return TokenGateway::helper_store_begin(keySerial);
}

int32_t FakeTokenGateway::helper_store_end()
{
    // A scripted failure returns before the base class is reached, so in that case the real end
    // does not run.
    if (const int32_t rtn = Enter("helper_store_end"))
        return rtn;
    return TokenGateway::helper_store_end();
}
