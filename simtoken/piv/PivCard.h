// The simulated key as a PIV card (SP 800-73-4 card application): answers command APDUs from
// the key's record, so a PIN verified, changed or locked through the card is the key's own PIN
// in the store, counted by the same rules as through the PKCS#11 module.
//
// Served: SELECT of the PIV application; GET DATA of the discovery object, the CCC, the CHUID
// (GUID from the serial number), the key history and the certificates of the mapped slots
// (PivSlots.h); GET RESPONSE and command chaining; VERIFY, CHANGE REFERENCE DATA (PIN 80, PUK 81)
// and RESET RETRY COUNTER with the user PIN and the SO PIN (the PUK); GENERAL AUTHENTICATE:
// RSA 2048 private-key operation, ECDSA and ECDH on P-256 and P-384, and a challenge from the
// management key (9B), which OpenSC takes as random numbers. The PIV application is the
// card's default application, so it answers without a SELECT too. PIN and PUK travel as PIV's
// 8-byte fields, so a store PIN longer than 8 characters cannot be entered through the card.
// Nothing is written to the card: PUT DATA and GENERATE ASYMMETRIC KEY PAIR are not offered
// (6D 00), and no management-key authentication can be completed.
#pragma once

#include "Apdu.h"
#include "PivSlots.h"
#include "store/KeyStore.h"

#include <functional>
#include <string>

namespace simtoken::piv {

// Where the card's key lives: the store (one record read per command) or memory (tests, fuzzing).
class CardKey
{
public:
    virtual ~CardKey() = default;
    virtual Status read(KeyRecord &out) = 0;
    // As KeyStore::update: the change is kept when it returns Ok.
    virtual Status update(const std::function<Status(KeyRecord &)> &change) = 0;
};

class StoreCardKey : public CardKey
{
public:
    StoreCardKey(const KeyStore &store, std::string serial) : store_(store), serial_(std::move(serial)) {}
    Status read(KeyRecord &out) override { return store_.read(serial_, out); }
    Status update(const std::function<Status(KeyRecord &)> &change) override
    {
        return store_.update(serial_, change);
    }

private:
    const KeyStore &store_;
    std::string serial_;
};

class MemoryCardKey : public CardKey
{
public:
    explicit MemoryCardKey(KeyRecord record) : record_(std::move(record)) {}
    Status read(KeyRecord &out) override
    {
        out = record_;
        return Status::Ok;
    }
    Status update(const std::function<Status(KeyRecord &)> &change) override
    {
        KeyRecord copy = record_;
        Status s = change(copy);
        if (s == Status::Ok)
            record_ = std::move(copy);
        return s;
    }
    const KeyRecord &record() const { return record_; }

private:
    KeyRecord record_;
};

class PivCard
{
public:
    explicit PivCard(CardKey &key) : key_(key) {}

    // The answer to reset: T=1, historical bytes naming the card.
    static Bytes atr();
    // Power off, power on and reset all end the session: PIN state, pending data, chains.
    void reset();
    // Answers one command APDU: response data followed by SW1 SW2.
    Bytes transmit(const std::uint8_t *apdu, std::size_t size);
    Bytes transmit(const Bytes &apdu) { return transmit(apdu.data(), apdu.size()); }

    // The PIV application identifier (with its version).
    static const Bytes &aid();

private:
    struct Reply
    {
        Bytes data;
        std::uint16_t sw = sw::kOk;
    };
    Reply dispatch(const Apdu &apdu);
    Reply select(const Apdu &apdu);
    Reply getData(const Apdu &apdu);
    Reply verify(const Apdu &apdu);
    Reply changeReference(const Apdu &apdu);
    Reply resetRetryCounter(const Apdu &apdu);
    // The shared part of CHANGE REFERENCE DATA and RESET RETRY COUNTER: the two 8-byte PIN fields
    // of the data are parsed and handed to change inside one key update, unless the PIN checked
    // is locked; the result becomes the status word.
    Reply withPinPair(
        const Apdu &apdu, PinType checked,
        const std::function<PinResult(KeyRecord &, const std::string &, const std::string &)> &change);
    Reply generalAuthenticate(const Apdu &apdu);
    Reply managementChallenge(const Apdu &apdu);
    Bytes respond(Reply reply, const Apdu &apdu);
    Bytes nextChunk(std::size_t le);
    bool pinVerified(const KeyRecord &key) const;

    CardKey &key_;
    // The session's PIN state: verified for the PIN record with this salt (a PIN changed or
    // locked elsewhere ends it).
    bool verified_ = false;
    Bytes verifiedSalt_;
    // Response data not yet fetched with GET RESPONSE.
    Bytes pending_;
    std::size_t pendingOffset_ = 0;
    // A command chain in progress.
    bool chaining_ = false;
    std::uint8_t chainIns_ = 0, chainP1_ = 0, chainP2_ = 0;
    Bytes chainData_;
};

} // namespace simtoken::piv
