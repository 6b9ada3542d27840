/*
 * Answers PIV commands from the stored record of one key. transmit() parses the bytes, joins
 * chained commands and passes the complete one to dispatch(); respond() then parks any reply data
 * in pending_, from which nextChunk() serves this command and later GET RESPONSE commands.
 * Handlers that need the record fetch it through key_ for each command, and PIN checks run inside
 * key_.update(). Between commands the card carries the verified flag with its PIN salt, an
 * unfinished chain and the unread reply, which reset() discards.
 */
#include "PivCard.h"
#include "CardCrypto.h"

#include <openssl/sha.h>

#include <algorithm>

namespace simtoken::piv {
namespace {

constexpr std::uint8_t kInsSelect = 0xA4;
constexpr std::uint8_t kInsGetData = 0xCB;
constexpr std::uint8_t kInsGetResponse = 0xC0;
constexpr std::uint8_t kInsVerify = 0x20;
constexpr std::uint8_t kInsChangeReference = 0x24;
constexpr std::uint8_t kInsResetRetryCounter = 0x2C;
constexpr std::uint8_t kInsGeneralAuthenticate = 0x87;
// Set in the class byte of each part of a chain except the last.
constexpr std::uint8_t kClaChaining = 0x10;
constexpr std::uint8_t kPinRef = 0x80;
constexpr std::uint8_t kPukRef = 0x81;
constexpr std::uint8_t kManagementKeyRef = 0x9B;
// A chain longer than this is refused (the longest command, an RSA 2048 block, is ~270 bytes).
constexpr std::size_t kMaxChain = 4096;
constexpr std::size_t kPinField = 8;

constexpr std::uint32_t kDiscoveryTag = 0x7E;
constexpr std::uint32_t kChuidTag = 0x5FC102;
constexpr std::uint32_t kCccTag = 0x5FC107;
constexpr std::uint32_t kKeyHistoryTag = 0x5FC10C;

// The value points into the buffer that was parsed, so a Tlv must not outlive that buffer.
struct Tlv
{
    std::uint32_t tag = 0;
    const std::uint8_t *value = nullptr;
    std::size_t length = 0;
};

// Reads one BER-TLV (tags of up to 3 bytes, lengths of up to 3 bytes); false when malformed.
bool readTlv(const std::uint8_t *&p, const std::uint8_t *end, Tlv &out)
{
    if (p >= end)
        return false;
    std::uint32_t tag = *p++;
    // Five low bits set announce further tag bytes, and a high bit in one of those announces
    // another. 5F 2F gives 0x5F2F; a third further byte is refused.
    if ((tag & 0x1F) == 0x1F) {
        for (int n = 0;; ++n) {
            if (p >= end || n == 2)
                return false;
            const std::uint8_t b = *p++;
            tag = (tag << 8) | b;
            if (!(b & 0x80))
                break;
        }
    }
    if (p >= end)
        return false;
    std::size_t length = *p++;
    // In the long form the low seven bits count the length bytes: 82 01 04 gives n = 2 and a
    // length of 260. A lone 80, the indefinite form, has n = 0 and is refused.
    if (length & 0x80) {
        const int n = length & 0x7F;
        if (n == 0 || n > 3)
            return false;
        length = 0;
        for (int i = 0; i < n; ++i) {
            if (p >= end)
                return false;
            length = (length << 8) | *p++;
        }
    }
    // Comparing with the bytes that remain avoids forming a pointer beyond the buffer from a large
    // claimed length.
    if (static_cast<std::size_t>(end - p) < length)
        return false;
    out = {tag, p, length};
    p += length;
    return true;
}

// Writes the shortest form: 100 becomes 64, 200 becomes 81 C8 and 300 becomes 82 01 2C. Two length
// bytes reach up to 65535.
void putLength(Bytes &out, std::size_t length)
{
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else if (length <= 0xFF) {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length));
    }
}

void putTlv(Bytes &out, std::uint32_t tag, const Bytes &value)
{
    // Leading zero bytes of the tag are left out, so 0x53 is written as one byte and 0x5F2F as
    // two.
    if (tag > 0xFFFF)
        out.push_back(static_cast<std::uint8_t>(tag >> 16));
    if (tag > 0xFF)
        out.push_back(static_cast<std::uint8_t>(tag >> 8));
    out.push_back(static_cast<std::uint8_t>(tag));
    putLength(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

Bytes tlv(std::uint32_t tag, const Bytes &value)
{
    Bytes out;
    putTlv(out, tag, value);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The card's GUID: the first 16 bytes of SHA-256 of the serial number, so every key has its own.
Bytes guidOf(const std::string &serial)
{
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(serial.data()), serial.size(), digest);
    return Bytes(digest, digest + 16);
}

Bytes chuid(const KeyRecord &key)
{
    // A FASC-N of the "no agency" form that test cards carry.
    static const Bytes fascn = {0xD4, 0xE7, 0x39, 0xDA, 0x73, 0x9C, 0xED, 0x39, 0xCE, 0x73, 0x9D, 0x83, 0x68,
                                0x58, 0x21, 0x08, 0x42, 0x10, 0x84, 0x21, 0xC8, 0x42, 0x10, 0xC3, 0xEB};
    const std::string expiry = "20991231";
    return concat({tlv(0x30, fascn), tlv(0x34, guidOf(key.serial)),
                   tlv(0x35, Bytes(expiry.begin(), expiry.end())), tlv(0x3E, {}), tlv(0xFE, {})});
}

Bytes ccc(const KeyRecord &key)
{
    Bytes cardId = {0xA0, 0x00, 0x00, 0x01, 0x16, 0xFF, 0x02};
    const Bytes guid = guidOf(key.serial);
    // Seven fixed bytes and the first 14 of the GUID make a 21-byte card identifier, so it differs
    // from key to key as the GUID does.
    cardId.insert(cardId.end(), guid.begin(), guid.begin() + 14);
    return concat({tlv(0xF0, cardId), tlv(0xF1, {0x21}), tlv(0xF2, {0x21}), tlv(0xF3, {}), tlv(0xF4, {0x00}),
                   tlv(0xF5, {0x10}), tlv(0xF6, {}), tlv(0xF7, {}), tlv(0xFA, {}), tlv(0xFB, {}),
                   tlv(0xFC, {}), tlv(0xFD, {}), tlv(0xFE, {})});
}

Bytes keyHistory(const SlotMap &map)
{
    return concat(
        {tlv(0xC1, {static_cast<std::uint8_t>(map.retiredCount)}), tlv(0xC2, {0x00}), tlv(0xFE, {})});
}

Bytes certificateObject(const KeyPair &pair)
{
    // The 00 under tag 71 says that the certificate is stored uncompressed.
    return concat({tlv(0x70, pair.certificate), tlv(0x71, {0x00}), tlv(0xFE, {})});
}

// A PIN field: 8 bytes, the PIN padded with FF. nullopt for an empty PIN or FF inside it.
std::optional<std::string> pinField(const std::uint8_t *p)
{
    std::size_t n = kPinField;
    // Counts back over the padding: 31 32 33 34 35 36 FF FF stops at 6 and gives "123456", while
    // eight FF bytes reach 0.
    while (n > 0 && p[n - 1] == 0xFF)
        --n;
    if (n == 0)
        return std::nullopt;
    return std::string(reinterpret_cast<const char *>(p), n);
}

// The low digit carries the count: 3 tries give 63C3. It has room for 15 at most, so a higher
// count is reported as 63CF and does not spill into the next digit.
std::uint16_t triesLeft(std::uint32_t remaining)
{
    return static_cast<std::uint16_t>(0x63C0 | std::min<std::uint32_t>(remaining, 15));
}

// The status word of a counted PIN check; `lockedBefore` tells a PIN locked by this check.
std::uint16_t pinStatus(const PinResult &r)
{
    switch (r.status) {
    case Status::Ok:
        return sw::kOk;
    case Status::PinIncorrect:
        return triesLeft(r.remaining);
    // A PIN that this very check locked answers 63C0. One that was locked earlier never gets here,
    // since the callers answer 6983 for it themselves.
    case Status::PinLocked:
        return triesLeft(0);
    case Status::PinNotSet:
        return sw::kReferenceNotUsable;
    case Status::PinLenRange:
    case Status::BadArgument:
        return sw::kWrongData;
    default:
        return sw::kNoDiagnosis;
    }
}

// Lets transmit() refuse an unknown instruction at the first part of a chain, before collecting
// data for it. The cases must match those of dispatch(); GET RESPONSE is absent because it is not
// accepted as a chained command.
bool knownInstruction(std::uint8_t ins)
{
    switch (ins) {
    case kInsSelect:
    case kInsGetData:
    case kInsVerify:
    case kInsChangeReference:
    case kInsResetRetryCounter:
    case kInsGeneralAuthenticate:
        return true;
    default:
        return false;
    }
}

Bytes statusOnly(std::uint16_t word)
{
    return {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
}

} // namespace

const Bytes &PivCard::aid()
{
    static const Bytes value = {0xA0, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00};
    return value;
}

Bytes PivCard::atr()
{
    // 3B: direct convention; 8C: TD1 follows, 12 historical bytes; 80: TD2 follows, T=0 offered
    // by default indicator; 01: T=1. Historical bytes: category 80, then the compact TLV 5A
    // (card issuer's data, 10 bytes). TCK: XOR of T0 to the last historical byte.
    const std::string issuer = "SimtokenPV";
    // The low digits of 8C and 5A both depend on the issuer text having 10 characters: with 80 and
    // 5A that makes 12 historical bytes. A text of another length needs both bytes changed.
    Bytes atr = {0x3B, 0x8C, 0x80, 0x01, 0x80, 0x5A};
    atr.insert(atr.end(), issuer.begin(), issuer.end());
    std::uint8_t tck = 0;
    // Starts after 3B, which the check byte does not cover; XOR over everything from 8C through
    // the check byte then gives zero.
    for (std::size_t i = 1; i < atr.size(); ++i)
        tck ^= atr[i];
    atr.push_back(tck);
    return atr;
}

void PivCard::reset()
{
    verified_ = false;
    verifiedSalt_.clear();
    pending_.clear();
    pendingOffset_ = 0;
    chaining_ = false;
    chainData_.clear();
}

// The order of the steps matters: parsing and the class check come first, then GET RESPONSE, which
// needs the waiting reply, then the clearing of that reply, and last the chaining that decides
// whether there is a complete command to dispatch. Each path returns at least the two status
// bytes.
Bytes PivCard::transmit(const std::uint8_t *bytes, std::size_t size)
{
    std::optional<Apdu> parsed = parseApdu(bytes, size);
    if (!parsed) {
        // A malformed command ends both the chain and the waiting reply. pendingOffset_ may keep
        // its old value, because an empty pending_ already makes GET RESPONSE fail and the next
        // command to get past it sets the offset to 0.
        chaining_ = false;
        chainData_.clear();
        pending_.clear();
        return statusOnly(sw::kWrongLength);
    }
    Apdu apdu = std::move(*parsed);
    // Leaves 00 and 10 as the accepted classes, so secure messaging and other logical channels are
    // refused.
    if ((apdu.cla & ~kClaChaining) != 0) {
        chaining_ = false;
        chainData_.clear();
        pending_.clear();
        return statusOnly(sw::kClaNotSupported);
    }
    const bool chained = apdu.cla & kClaChaining;
    // Within a chain GET RESPONSE is not served; it falls through and breaks the chain as a
    // differing instruction does.
    if (apdu.ins == kInsGetResponse && !chained && !chaining_) {
        if (apdu.p1 != 0 || apdu.p2 != 0)
            return statusOnly(sw::kWrongP1P2);
        if (!apdu.data.empty())
            return statusOnly(sw::kWrongLength);
        if (pendingOffset_ >= pending_.size())
            return statusOnly(sw::kConditionsNotSatisfied);
        return nextChunk(apdu.hasLe ? apdu.le : 256);
    }
    // Any other command gives up what was left unread of the previous reply.
    pending_.clear();
    pendingOffset_ = 0;
    if (chaining_) {
        if (apdu.ins != chainIns_ || apdu.p1 != chainP1_ || apdu.p2 != chainP2_) {
            // The chain was broken off by another command: both are dropped.
            chaining_ = false;
            chainData_.clear();
            return statusOnly(sw::kLastOfChainExpected);
        }
        if (chainData_.size() + apdu.data.size() > kMaxChain) {
            chaining_ = false;
            chainData_.clear();
            return statusOnly(sw::kWrongLength);
        }
        chainData_.insert(chainData_.end(), apdu.data.begin(), apdu.data.end());
        if (chained)
            return statusOnly(sw::kOk);
        // The last part supplies the header and Le of the joined command; only its data is
        // replaced by the whole chain's.
        apdu.data = std::move(chainData_);
        chainData_.clear();
        chaining_ = false;
    } else if (chained) {
        if (!knownInstruction(apdu.ins))
            return statusOnly(sw::kInsNotSupported);
        chaining_ = true;
        chainIns_ = apdu.ins;
        chainP1_ = apdu.p1;
        chainP2_ = apdu.p2;
        // The first part is just stored. Nothing is executed until a part arrives without the
        // chaining bit.
        chainData_ = std::move(apdu.data);
        return statusOnly(sw::kOk);
    }
    return respond(dispatch(apdu), apdu);
}

Bytes PivCard::respond(Reply reply, const Apdu &apdu)
{
    if (reply.sw != sw::kOk || reply.data.empty())
        return statusOnly(reply.sw);
    pending_ = std::move(reply.data);
    pendingOffset_ = 0;
    // A command without Le still gets its data, up to the most its form allows: 256 bytes short,
    // 65536 extended.
    return nextChunk(apdu.hasLe ? apdu.le : (apdu.extended ? 65536 : 256));
}

// Hands out up to le bytes and says what remains. A 600-byte reply read 256 at a time gives 256
// bytes with 61 00 (344 left), 256 with 61 58 (88 left), then 88 with 90 00. The callers make sure
// that pendingOffset_ is not beyond the end, or the subtraction would wrap.
Bytes PivCard::nextChunk(std::size_t le)
{
    const std::size_t n = std::min(le, pending_.size() - pendingOffset_);
    Bytes out(pending_.begin() + static_cast<long>(pendingOffset_),
              pending_.begin() + static_cast<long>(pendingOffset_ + n));
    pendingOffset_ += n;
    const std::size_t left = pending_.size() - pendingOffset_;
    if (left == 0) {
        pending_.clear();
        pendingOffset_ = 0;
        out.push_back(0x90);
        out.push_back(0x00);
    } else {
        out.push_back(0x61);
        // One byte cannot express 256 or more, so 00 stands for that.
        out.push_back(left > 0xFF ? 0x00 : static_cast<std::uint8_t>(left));
    }
    return out;
}

PivCard::Reply PivCard::dispatch(const Apdu &apdu)
{
    switch (apdu.ins) {
    case kInsSelect:
        return select(apdu);
    case kInsGetData:
        return getData(apdu);
    case kInsVerify:
        return verify(apdu);
    case kInsChangeReference:
        return changeReference(apdu);
    case kInsResetRetryCounter:
        return resetRetryCounter(apdu);
    case kInsGeneralAuthenticate:
        return generalAuthenticate(apdu);
    default:
        return {{}, sw::kInsNotSupported};
    }
}

PivCard::Reply PivCard::select(const Apdu &apdu)
{
    if (apdu.p1 != 0x04)
        return {{}, sw::kNotFound};
    // A right-truncated AID selects too, down to the registered application provider's 5 bytes.
    const Bytes &full = aid();
    // The size is bounded before the comparison, since std::equal would otherwise read past the
    // end of the full AID.
    if (apdu.data.size() < 5 || apdu.data.size() > full.size() ||
        !std::equal(apdu.data.begin(), apdu.data.end(), full.begin()))
        return {{}, sw::kNotFound};
    if (apdu.p2 != 0x00)
        return {{}, sw::kWrongP1P2};
    const std::string label = "Simtoken PIV";
    // The AID is split after the 5-byte provider identifier: the 6 bytes behind it go under 4F,
    // the provider itself under 79.
    const Bytes pix(full.begin() + 5, full.end());
    const Bytes authority = tlv(0x4F, Bytes(full.begin(), full.begin() + 5));
    // The PIV identifiers for RSA 2048, P-256 and P-384. generalAuthenticate() compares P1 with
    // the slot's algorithm, so a newly supported one belongs in this list too.
    const Bytes algorithms =
        concat({tlv(0x80, {0x07}), tlv(0x80, {0x11}), tlv(0x80, {0x14}), tlv(0x06, {0x00})});
    return {tlv(0x61, concat({tlv(0x4F, pix), tlv(0x79, authority),
                              tlv(0x50, Bytes(label.begin(), label.end())), tlv(0xAC, algorithms)})),
            sw::kOk};
}

// Returns a data object built on demand from the key record. No branch asks for a verified PIN, so
// certificates and identifiers can be read without one.
PivCard::Reply PivCard::getData(const Apdu &apdu)
{
    if (apdu.p1 != 0x3F || apdu.p2 != 0xFF)
        return {{}, sw::kWrongP1P2};
    const std::uint8_t *p = apdu.data.data();
    const std::uint8_t *end = p + apdu.data.size();
    Tlv request;
    // The data must be one tag list and nothing after it: 5C 03 5F C1 05 asks for object 0x5FC105.
    if (!readTlv(p, end, request) || p != end || request.tag != 0x5C || request.length < 1 ||
        request.length > 3)
        return {{}, sw::kWrongData};
    std::uint32_t tag = 0;
    for (std::size_t i = 0; i < request.length; ++i)
        tag = (tag << 8) | request.value[i];
    // Depends on nothing in the record, so it is answered before the read, and under its own tag
    // instead of the 53 that wraps the other objects.
    if (tag == kDiscoveryTag) {
        const Bytes policy = {0x40, 0x00}; // the PIV PIN only
        return {tlv(kDiscoveryTag, concat({tlv(0x4F, aid()), tlv(0x5F2F, policy)})), sw::kOk};
    }
    // Tags outside the PIV object range are refused without touching the record. One inside the
    // range can still be not found below, when no slot is mapped to it.
    if (tag != kChuidTag && tag != kCccTag && tag != kKeyHistoryTag && (tag < 0x5FC101 || tag > 0x5FC120))
        return {{}, sw::kNotFound};
    KeyRecord key;
    if (key_.read(key) != Status::Ok)
        return {{}, sw::kNoDiagnosis};
    if (tag == kChuidTag)
        return {tlv(0x53, chuid(key)), sw::kOk};
    if (tag == kCccTag)
        return {tlv(0x53, ccc(key)), sw::kOk};
    const SlotMap map = mapSlots(key);
    if (tag == kKeyHistoryTag)
        return {tlv(0x53, keyHistory(map)), sw::kOk};
    const PivSlot *slot = map.byObject(tag);
    if (!slot)
        return {{}, sw::kNotFound};
    // The slot holds indexes into the record that mapSlots() was given, so map and key must come
    // from the same read.
    return {tlv(0x53, certificateObject(key.containers[slot->container].pairs[slot->pair])), sw::kOk};
}

// verified_ alone is not enough, because the record can change between commands. A PIN since
// removed or locked, or one whose salt differs from the salt seen at verification, ends the
// verified state even though the flag is still set.
bool PivCard::pinVerified(const KeyRecord &key) const
{
    return verified_ && key.userPin.isSet() && !key.userPin.locked() && key.userPin.salt == verifiedSalt_;
}

// Has three forms: P1 FF drops the verified state, empty data asks for the status without using a
// try, and an 8-byte field checks the PIN or PUK.
PivCard::Reply PivCard::verify(const Apdu &apdu)
{
    if (apdu.p1 == 0xFF) { // reset the security status of the PIN
        if (apdu.p2 != kPinRef)
            return {{}, sw::kReferenceNotFound};
        if (!apdu.data.empty())
            return {{}, sw::kWrongData};
        verified_ = false;
        return {{}, sw::kOk};
    }
    if (apdu.p1 != 0x00)
        return {{}, sw::kWrongP1P2};
    if (apdu.p2 != kPinRef && apdu.p2 != kPukRef)
        return {{}, sw::kReferenceNotFound};
    const PinType type = apdu.p2 == kPinRef ? PinType::User : PinType::So;
    if (apdu.data.empty()) { // the status: verified, or the tries left
        KeyRecord key;
        if (key_.read(key) != Status::Ok)
            return {{}, sw::kNoDiagnosis};
        const PinRecord &pin = key.pin(type);
        if (!pin.isSet())
            return {{}, sw::kReferenceNotUsable};
        if (pin.locked())
            return {{}, sw::kPinBlocked};
        // Only the user PIN can report itself verified; for the PUK the answer is the tries left.
        if (type == PinType::User && pinVerified(key))
            return {{}, sw::kOk};
        return {{}, triesLeft(pin.remaining)};
    }
    // A field of the wrong size or an empty PIN is refused before the record is updated, so it
    // costs no try.
    if (apdu.data.size() != kPinField)
        return {{}, sw::kWrongData};
    const std::optional<std::string> value = pinField(apdu.data.data());
    if (!value)
        return {{}, sw::kWrongData};
    PinResult result;
    bool lockedBefore = false;
    Bytes salt;
    // The lock test and the check work on the same record within one update. The function returns
    // Ok for a wrong PIN too: s tells whether the update worked, while result carries the outcome
    // of the check.
    const Status s = key_.update([&](KeyRecord &key) {
        lockedBefore = key.pin(type).locked();
        if (lockedBefore)
            return Status::Ok;
        result = verifyPinInRecord(key, type, *value);
        salt = key.pin(type).salt;
        return Status::Ok;
    });
    if (s != Status::Ok)
        return {{}, sw::kNoDiagnosis};
    if (lockedBefore)
        return {{}, sw::kPinBlocked};
    // A wrong user PIN also ends an earlier verified state; checking the PUK leaves it alone. The
    // early return for a locked PIN can skip this because pinVerified() tests the lock itself.
    if (type == PinType::User) {
        verified_ = result.status == Status::Ok;
        verifiedSalt_ = verified_ ? salt : Bytes{};
    }
    return {{}, pinStatus(result)};
}

PivCard::Reply PivCard::changeReference(const Apdu &apdu)
{
    if (apdu.p1 != 0x00)
        return {{}, sw::kWrongP1P2};
    if (apdu.p2 != kPinRef && apdu.p2 != kPukRef)
        return {{}, sw::kReferenceNotFound};
    const PinType type = apdu.p2 == kPinRef ? PinType::User : PinType::So;
    // The first field is the current value of the PIN or PUK named by P2, the second its
    // replacement.
    return withPinPair(apdu, type,
                       [type](KeyRecord &key, const std::string &oldValue, const std::string &newValue) {
                           return changePinInRecord(key, type, oldValue, newValue);
                       });
}

PivCard::Reply PivCard::resetRetryCounter(const Apdu &apdu)
{
    if (apdu.p1 != 0x00)
        return {{}, sw::kWrongP1P2};
    if (apdu.p2 != kPinRef)
        return {{}, sw::kReferenceNotFound};
    // The PUK is what gets checked here, so its lock and its remaining tries decide the status
    // word, although the command names the PIN in P2.
    return withPinPair(apdu, PinType::So,
                       [](KeyRecord &key, const std::string &puk, const std::string &newPin) {
                           PinResult result;
                           // A new PIN the key cannot take is refused before the PUK is checked, so it costs
                           // no try.
                           if (newPin.size() < key.minPinLength || newPin.size() > key.maxPinLength) {
                               result.status = Status::PinLenRange;
                               return result;
                           }
                           result = verifyPinInRecord(key, PinType::So, puk);
                           if (result.status == Status::Ok) {
                               // Reached only with the right PUK; a wrong one leaves the user PIN
                               // and both flags untouched.
                               setPin(key.userPin, newPin);
                               key.defaultPin = false;
                               key.initialised = true;
                           }
                           return result;
                       });
}

// Shared by both commands that carry two PIN fields, 16 bytes in all. `checked` names the
// reference whose lock is tested, and `change` does the actual check and replacement on the record
// inside the update.
PivCard::Reply PivCard::withPinPair(
    const Apdu &apdu, PinType checked,
    const std::function<PinResult(KeyRecord &, const std::string &, const std::string &)> &change)
{
    if (apdu.data.size() != 2 * kPinField)
        return {{}, sw::kWrongData};
    const auto first = pinField(apdu.data.data());
    const auto second = pinField(apdu.data.data() + kPinField);
    if (!first || !second)
        return {{}, sw::kWrongData};
    PinResult result;
    bool lockedBefore = false;
    const Status s = key_.update([&](KeyRecord &key) {
        lockedBefore = key.pin(checked).locked();
        // Skipping the change for a locked reference keeps 6983 apart from 63C0, which means that
        // this attempt used up the last try.
        if (!lockedBefore)
            result = change(key, *first, *second);
        return Status::Ok;
    });
    if (s != Status::Ok)
        return {{}, sw::kNoDiagnosis};
    if (lockedBefore)
        return {{}, sw::kPinBlocked};
    return {{}, pinStatus(result)};
}

PivCard::Reply PivCard::managementChallenge(const Apdu &apdu)
{
    // Only the first step of a management-key authentication: 7C 02 81 00 asks for a challenge,
    // which OpenSC uses as the card's random number source. The card has no management key to
    // finish the authentication with, so nothing on it can be changed this way.
    std::size_t size = 0;
    switch (apdu.p1) {
    case 0x00: // "the card's default", as OpenSC asks first
    case 0x08:
    case 0x0A:
    case 0x0C:
        size = 16; // AES block
        break;
    case 0x03:
        size = 8; // 3DES block
        break;
    default:
        return {{}, sw::kWrongP1P2};
    }
    if (apdu.data != Bytes{0x7C, 0x02, 0x81, 0x00})
        return {{}, sw::kWrongData};
    // For an AES block the reply is 7C 12 81 10 followed by 16 random bytes. The challenge is not
    // kept.
    return {tlv(0x7C, tlv(0x81, randomBytes(size))), sw::kOk};
}

// Finds the slot for P2, parses the request, checks the PIN and then runs the one operation that
// fits the key. A malformed request is refused as wrong data even while the PIN is unverified,
// because the PIN test comes after the parsing.
PivCard::Reply PivCard::generalAuthenticate(const Apdu &apdu)
{
    if (apdu.p2 == kManagementKeyRef)
        return managementChallenge(apdu);
    KeyRecord key;
    if (key_.read(key) != Status::Ok)
        return {{}, sw::kNoDiagnosis};
    const SlotMap map = mapSlots(key);
    const PivSlot *slot = map.byKeyRef(apdu.p2);
    if (!slot || static_cast<std::uint8_t>(slot->alg) != apdu.p1)
        return {{}, sw::kWrongP1P2};
    // 7C { 82 00 (the response wanted), 81 challenge | 85 peer point }.
    const std::uint8_t *p = apdu.data.data();
    const std::uint8_t *end = p + apdu.data.size();
    Tlv outer;
    if (!readTlv(p, end, outer) || p != end || outer.tag != 0x7C)
        return {{}, sw::kWrongData};
    const Tlv *challenge = nullptr, *point = nullptr, *response = nullptr;
    // A fixed array keeps the three pointers valid while items are added; a growing vector could
    // move them. Three tags are accepted, once each, so a fourth item is refused in any case.
    Tlv items[4];
    int count = 0;
    p = outer.value;
    end = outer.value + outer.length;
    while (p < end) {
        if (count == 4 || !readTlv(p, end, items[count]))
            return {{}, sw::kWrongData};
        const Tlv *item = &items[count++];
        const Tlv **place = item->tag == 0x81   ? &challenge
                            : item->tag == 0x85 ? &point
                            : item->tag == 0x82 ? &response
                                                : nullptr;
        // No place means an unknown tag, and a place already filled means a repeated one.
        if (!place || *place)
            return {{}, sw::kWrongData};
        *place = item;
    }
    // The empty 82 is required, and the comparison of the two tests refuses a request with both a
    // challenge and a peer point as well as one with neither.
    if (!response || response->length != 0 || (challenge != nullptr) == (point != nullptr))
        return {{}, sw::kWrongData};
    if (!pinVerified(key))
        return {{}, sw::kSecurityNotSatisfied};
    const KeyPair &pair = key.containers[slot->container].pairs[slot->pair];
    Bytes result;
    bool done = false;
    if (challenge) {
        const Bytes input(challenge->value, challenge->value + challenge->length);
        if (slot->alg == PivAlg::Rsa2048) {
            done = rsaPrivateBlock(pair.privateKey, input, result);
        } else {
            const std::size_t field = slot->alg == PivAlg::EcP256 ? 32 : 48;
            // A digest may be shorter than the curve's field, such as 20 bytes for P-256, but a
            // longer one is refused here, before ecdsaSign() would let it be truncated.
            done = input.size() <= field && ecdsaSign(pair.privateKey, input, result);
        }
    } else if (slot->alg != PivAlg::Rsa2048) {
        done = ecdhSecret(pair.privateKey, Bytes(point->value, point->value + point->length), result);
    }
    if (!done)
        return {{}, sw::kWrongData};
    // A 256-byte RSA result grows to 264 bytes with its two 4-byte headers, so a short command
    // gets 256 of them with 61 08 and fetches the last 8 with GET RESPONSE.
    return {tlv(0x7C, tlv(0x82, result)), sw::kOk};
}

} // namespace simtoken::piv
