// Signing and decryption with a simulated key's private key (OpenSSL), for the mechanisms the
// module offers.
#pragma once

#include "store/KeyStore.h"

#include <vector>

#include <p11-kit/pkcs11.h>

namespace simtoken {

// Mechanisms offered by every simulated key.
const std::vector<CK_MECHANISM_TYPE> &supportedMechanisms();
// Fills the information of a mechanism; false when it is not offered.
bool mechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO &info);

struct SignMechanism
{
    CK_MECHANISM_TYPE type = 0;
    // RSA PSS parameters (from CK_RSA_PKCS_PSS_PARAMS); digest for the hashing mechanisms.
    CK_MECHANISM_TYPE pssHash = 0;
    CK_RSA_PKCS_MGF_TYPE pssMgf = 0;
    CK_ULONG pssSaltLength = 0;
};

// Checks a sign mechanism with its parameter against the key's algorithm. Returns CKR_OK,
// CKR_MECHANISM_INVALID, CKR_MECHANISM_PARAM_INVALID or CKR_KEY_TYPE_INCONSISTENT.
CK_RV checkSignMechanism(const CK_MECHANISM &mechanism, KeyAlg alg, SignMechanism &out);

// Length of a signature made with this key (modulus bytes, or twice the EC order bytes); 0 when
// the key cannot be read.
CK_ULONG signatureLength(const Bytes &pkcs8);

// Signs; CKR_DATA_LEN_RANGE for input the mechanism cannot take, CKR_FUNCTION_FAILED otherwise.
CK_RV signData(const Bytes &pkcs8, const SignMechanism &mechanism, const Bytes &data, Bytes &signature);

// RSA PKCS#1 v1.5 decryption; CKR_ENCRYPTED_DATA_INVALID / CKR_ENCRYPTED_DATA_LEN_RANGE on bad input.
CK_RV decryptData(const Bytes &pkcs8, const Bytes &cipher, Bytes &plain);

} // namespace simtoken
