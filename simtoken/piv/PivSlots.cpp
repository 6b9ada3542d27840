/*
 * Turns a key record into the set of PIV slots the card shows. mapSlots asks pivAlgOf about each
 * pair and collects the usable ones as candidates, then hands out 9C, 9D and the retired slots,
 * taking each slot's certificate object from certificateObjectOf. Pairs that PIV cannot carry, or
 * that find no slot, end in leftOut with a reason. The result refers to containers and pairs by
 * index, so it fits only the record it was made from, in the same order. The two lookups then
 * search the finished map by key reference or by object tag.
 */
#include "PivSlots.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

namespace simtoken::piv {
namespace {

constexpr std::uint8_t kFirstRetired = 0x82;
constexpr std::uint8_t kLastRetired = 0x95;

} // namespace

// The switch has no default, so a compiler with switch warnings on points here when a PivAlg is
// added. The "?" is reached only by a value outside the enum.
const char *pivAlgName(PivAlg alg)
{
    switch (alg) {
    case PivAlg::Rsa2048:
        return "RSA 2048";
    case PivAlg::EcP256:
        return "EC P-256";
    case PivAlg::EcP384:
        return "EC P-384";
    }
    return "?";
}

std::uint32_t certificateObjectOf(std::uint8_t keyRef)
{
    switch (keyRef) {
    case 0x9A:
        return 0x5FC105;
    case 0x9C:
        return 0x5FC10A;
    case 0x9D:
        return 0x5FC10B;
    case 0x9E:
        return 0x5FC101;
    default:
        // The retired slots' objects are consecutive, so the offset from 82 is enough: 82 gives
        // 5FC10D, 83 gives 5FC10E and 95 gives 5FC120.
        if (keyRef >= kFirstRetired && keyRef <= kLastRetired)
            return 0x5FC10Du + (keyRef - kFirstRetired);
        return 0;
    }
}

std::string slotName(std::uint8_t keyRef)
{
    // Two hex digits and the terminator; a byte never needs more.
    char text[3];
    std::snprintf(text, sizeof text, "%02X", keyRef);
    return text;
}

// The algorithm is judged from the public key alone; of the private key and the certificate only
// their presence is checked. The reason is written only when nullopt is returned.
std::optional<PivAlg> pivAlgOf(const KeyPair &pair, std::string &reason)
{
    if (pair.privateKey.empty()) {
        reason = "a certificate without its key: PIV has no slot for it";
        return std::nullopt;
    }
    if (pair.certificate.empty()) {
        reason = "a key without certificate: PIV finds keys by their certificates";
        return std::nullopt;
    }
    // d2i_PUBKEY moves the pointer it is given past what it read, so it gets a copy. It expects a
    // DER SubjectPublicKeyInfo, not a bare RSA key or EC point.
    const unsigned char *p = pair.publicKey.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        d2i_PUBKEY(nullptr, &p, static_cast<long>(pair.publicKey.size())), EVP_PKEY_free);
    if (!key) {
        reason = "its public key cannot be read";
        return std::nullopt;
    }
    if (EVP_PKEY_is_a(key.get(), "RSA")) {
        if (EVP_PKEY_get_bits(key.get()) == 2048)
            return PivAlg::Rsa2048;
        reason = "RSA " + std::to_string(EVP_PKEY_get_bits(key.get())) + ": the card carries RSA 2048 only";
        return std::nullopt;
    }
    if (EVP_PKEY_is_a(key.get(), "SM2")) {
        reason = "SM2: PIV has no algorithm for SM2 keys";
        return std::nullopt;
    }
    if (EVP_PKEY_is_a(key.get(), "EC")) {
        char group[64] = {};
        std::size_t length = 0;
        if (EVP_PKEY_get_group_name(key.get(), group, sizeof group, &length) == 1) {
            std::string name(group, length);
            // OpenSSL's own name and the NIST name of the same curve are both accepted.
            if (name == "prime256v1" || name == "P-256")
                return PivAlg::EcP256;
            if (name == "secp384r1" || name == "P-384")
                return PivAlg::EcP384;
            // An SM2 key may also come as an EC key on the SM2 curve, which the type check above
            // does not catch.
            if (name == "SM2") {
                reason = "SM2: PIV has no algorithm for SM2 keys";
                return std::nullopt;
            }
            reason = "EC curve " + name + ": PIV carries P-256 and P-384 only";
            return std::nullopt;
        }
    }
    // Also reached by an EC key whose group has no name to give, for example one with explicit
    // curve parameters.
    reason = "a key type PIV has no algorithm for";
    return std::nullopt;
}

SlotMap mapSlots(const KeyRecord &key)
{
    SlotMap map;
    struct Candidate
    {
        std::size_t container, pair;
        PivAlg alg;
    };
    std::vector<Candidate> candidates; // container order, exchange before signature
    for (std::size_t c = 0; c < key.containers.size(); ++c) {
        const Container &container = key.containers[c];
        for (int spec : {1, 2}) {
            for (std::size_t i = 0; i < container.pairs.size(); ++i) {
                const KeyPair &pair = container.pairs[i];
                if (pair.spec != spec)
                    continue;
                std::string reason;
                if (auto alg = pivAlgOf(pair, reason))
                    candidates.push_back({c, i, *alg});
                else
                    map.leftOut.push_back({container.name, pair.spec, reason});
            }
        }
    }
    std::vector<bool> used(candidates.size(), false);
    // Gives the slot to the first unused candidate of that spec. Without one the slot is simply
    // missing from the map, and the retired slots do not move up into it.
    auto take = [&](std::uint8_t keyRef, int spec) {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const Candidate &c = candidates[i];
            if (!used[i] && key.containers[c.container].pairs[c.pair].spec == spec) {
                used[i] = true;
                map.keySlots.push_back({keyRef, certificateObjectOf(keyRef), c.container, c.pair, c.alg});
                return;
            }
        }
    };
    take(0x9C, 2);
    take(0x9D, 1);
    // With containers A and B each holding an exchange and a signature pair, 9C takes A's
    // signature pair, 9D takes A's exchange pair, 82 takes B's exchange pair and 83 takes B's
    // signature pair.
    std::uint8_t next = kFirstRetired;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (used[i])
            continue;
        const Candidate &c = candidates[i];
        const Container &container = key.containers[c.container];
        // 82 to 95 are 20 slots; once 95 is given out, next is 96 and every further pair is left
        // out.
        if (next > kLastRetired) {
            map.leftOut.push_back({container.name, container.pairs[c.pair].spec, "no retired slot left"});
            continue;
        }
        map.keySlots.push_back({next, certificateObjectOf(next), c.container, c.pair, c.alg});
        ++next;
        ++map.retiredCount;
    }
    return map;
}

// The pointer leads into keySlots, so it is valid only while this map lives and its slots are
// unchanged.
const PivSlot *SlotMap::byKeyRef(std::uint8_t keyRef) const
{
    for (const PivSlot &s : keySlots) {
        if (s.keyRef == keyRef)
            return &s;
    }
    return nullptr;
}

const PivSlot *SlotMap::byObject(std::uint32_t tag) const
{
    for (const PivSlot &s : keySlots) {
        if (s.objectTag == tag)
            return &s;
    }
    return nullptr;
}

} // namespace simtoken::piv
