// The PKCS#11 objects of a simulated key, built from its record: per container entry a private
// key, a public key and a certificate, all carrying the container name as CKA_LABEL and the
// pair's CKA_ID.
#pragma once

#include "store/KeyStore.h"

#include <map>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

namespace simtoken {

struct Object
{
    CK_OBJECT_HANDLE handle = 0;
    CK_OBJECT_CLASS objectClass = CKO_DATA;
    std::string identity;   // container, spec and class: keeps its handle across reloads
    bool isPrivate = false; // visible only after the user logged in
    std::map<CK_ATTRIBUTE_TYPE, Bytes> attributes;
    std::vector<CK_ATTRIBUTE_TYPE> sensitive; // exist but are never revealed

    // Private keys only.
    Bytes pkcs8;
    KeyAlg alg = KeyAlg::Rsa;
    bool canSign = false;
    bool canDecrypt = false;

    bool isSensitive(CK_ATTRIBUTE_TYPE type) const;
    // The template matches when every attribute exists with exactly these bytes.
    bool matches(const CK_ATTRIBUTE *tmpl, CK_ULONG n) const;
};

// Builds the objects of a key. Entries whose key or certificate cannot be parsed are left out.
std::vector<Object> buildObjects(const KeyRecord &key);

} // namespace simtoken
