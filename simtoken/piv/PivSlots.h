// Which of a key's containers the PIV card shows in which key slot. The order is stable, so the
// same key always gives the same card:
//   9C (digital signature)  the first signature pair (spec 2), in container order
//   9D (key management)     the first exchange pair (spec 1), in container order
//   82..95 (retired slots)  every other pair, in container order, exchange before signature
// 9A (PIV authentication) and 9E (card authentication) stay empty: the store's pairs carry no
// authentication role, and 9E would sign without a PIN. A pair is left out when PIV cannot carry
// it: no private key (a CA certificate), no certificate (PIV finds a key by its certificate), a
// key type or size without a PIV algorithm (RSA other than 2048, SM2, other curves), or no
// retired slot left.
#pragma once

#include "store/KeyStore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simtoken::piv {

// PIV algorithm identifiers (SP 800-78).
enum class PivAlg : std::uint8_t
{
    Rsa2048 = 0x07,
    EcP256 = 0x11,
    EcP384 = 0x14
};
const char *pivAlgName(PivAlg alg); // "RSA 2048", "EC P-256", "EC P-384"

struct PivSlot
{
    std::uint8_t keyRef = 0;     // 9A, 9C, 9D, 9E or 82..95
    std::uint32_t objectTag = 0; // the slot's certificate object, e.g. 5FC10A for 9C
    std::size_t container = 0;   // index into KeyRecord::containers
    std::size_t pair = 0;        // index into Container::pairs
    PivAlg alg = PivAlg::Rsa2048;
};

struct LeftOutPair
{
    std::string container;
    int spec = 0;
    std::string reason;
};

struct SlotMap
{
    std::vector<PivSlot> keySlots; // 9C, 9D, then the retired slots in order
    std::vector<LeftOutPair> leftOut;
    int retiredCount = 0;

    const PivSlot *byKeyRef(std::uint8_t keyRef) const;
    const PivSlot *byObject(std::uint32_t tag) const;
};

// The certificate object of a key slot; 0 for a reference that is not a key slot.
std::uint32_t certificateObjectOf(std::uint8_t keyRef);
// The PIV algorithm of a key pair; nullopt with a reason when PIV has none for it.
std::optional<PivAlg> pivAlgOf(const KeyPair &pair, std::string &reason);
SlotMap mapSlots(const KeyRecord &key);
// "9C", "82"...
std::string slotName(std::uint8_t keyRef);

} // namespace simtoken::piv
