// Registration of a key's certificates in the user's certificate stores (root and intermediate
// certificates in ROOT and CA, end-entity certificates in the personal store bound to the
// provider), and the removal of every personal certificate bound to a provider.
#pragma once

#include "common/gateway/TokenGateway.h"

#include <QString>
#include <cstdint>

struct TAPPInfo;

// Offsets added to a failed personal-store addition's result, by key spec.
constexpr int32_t RegFailExchangeOffset = 10000;
constexpr int32_t RegFailSignatureOffset = 20000;

// Whether RegCertMode puts an end-entity certificate of this key spec and key algorithm into the
// personal store:
//   0: every one; 1: every one except ECC; 2: signature certificates except ECC; other: none.
bool RegCertModeRegisters(int32_t regCertMode, int32_t keySpec, int32_t keyAlgorithm);

// Registers the certificates of the key at keyIndex: lists its containers into info (as
// LoadContainers does), then for each container and key spec 1 then 2 reads the certificate and
// adds roots to ROOT, intermediates to CA (results ignored) and end-entity certificates the mode
// allows to the personal store under cspName. Returns 0, the failing result of the container
// list, or the first failed personal-store addition's result plus 10000 (exchange) or 20000
// (signature); certificates added before a failure stay registered.
int32_t RegisterKeyCerts(int32_t keyIndex, TKeyInfo &info, const QString &cspName, int32_t regCertMode);
int32_t RegisterKeyCerts(int32_t keyIndex, const QString &cspName, int32_t regCertMode);
// CSPName and RegCertMode from the application information.
int32_t RegisterKeyCerts(int32_t keyIndex, const TAPPInfo &appInfo);

// Deletes from the personal store every certificate registered for cspName (exact,
// case-sensitive), whichever key it came from; certificates a person imported or another
// provider registered stay. Returns 0 when the store was processed, nonzero when it cannot be
// opened or changed (the store layer's code).
int32_t RemoveKeyCertsFromStore(const QString &cspName);
