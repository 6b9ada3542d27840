// Reading a key's certificates and key pairs once and grouping them into containers.
#pragma once

#include "vantor/CertParse.h"
#include "vantor/Module.h"

#include <string>
#include <vector>

namespace vantor {

struct KeyObject
{
    CK_OBJECT_CLASS objectClass = 0;
    CK_KEY_TYPE keyType = CK_UNAVAILABLE_INFORMATION;
    std::string label;
    Bytes id;
    Bytes value; // certificate DER
    Bytes modulus;
    Bytes ecParams;
    Bytes ecPoint;
    bool exchangeUse = false; // decrypt/unwrap/derive (private) or encrypt/wrap/derive (public)
};

// One key pair of a container with the certificate of the same CKA_ID; indexes into the objects,
// -1 when absent.
struct KeyPair
{
    int cert = -1;
    int privateKey = -1;
    int publicKey = -1;
    int32_t keySpec = 2;
};

struct Container
{
    std::string name;
    std::vector<KeyPair> pairs;
};

struct ObjectCache
{
    std::vector<KeyObject> objects;
    std::vector<Container> containers; // in the order of their first object

    // The object a pair's index names.
    const KeyObject &object(int index) const { return objects[static_cast<size_t>(index)]; }
};

// Reads every certificate, private and public key visible in the session. An object the module
// cannot read (a data object a card driver lists but cannot read, a certificate whose value does
// not come) is left out with a line in notes naming its label and the result; the others load.
// 0, or the module's code when the search itself failed or the key went away.
CK_RV ReadObjects(const ModuleCalls &p11, CK_SESSION_HANDLE session, ObjectCache &out,
                  std::vector<std::string> &notes);

enum class PairNeed
{
    Certificate,
    PublicKey,
    PrivateKey
};
// The container's pair of that key spec that has what is needed, preferring pairs with a private
// key, then pairs with a certificate; nullptr when there is none.
const KeyPair *SelectPair(const Container &container, int32_t keySpec, PairNeed need,
                          const ObjectCache &cache);

// Public key facts of a pair: from its public key, else its private key, else its certificate.
int32_t PairPublicKey(const KeyPair &pair, const ObjectCache &cache, PublicKeyFacts &out);

} // namespace vantor
