// What a registration pass needs to know besides the key: the provider the personal
// certificates are bound to, which of them go to the personal store, the provider's module and
// where the user's answers about roots are remembered.
#pragma once

#include <QString>
#include <cstdint>

struct TAPPInfo;

// Offsets added to a failed personal-store addition's result, by key spec.
constexpr int32_t RegFailExchangeOffset = 10000;
constexpr int32_t RegFailSignatureOffset = 20000;

struct CertRegistrationOptions
{
    QString cspName;         // provider name bound to personal certificates (CSPName)
    int32_t regCertMode = 0; // RegCertMode
    // The provider's PKCS#11 module (PKCS11Lib): each NSS database that receives personal
    // certificates loads it under the module name cspName. Empty: no module binding.
    QString moduleLibrary;
    // The per-user folder that remembers the user's answers about roots (RootConsent.ini).
    // Empty: answers are not remembered, so a root is asked about at every registration.
    QString userFolder;
};

// The options from the application information: CSPName, RegCertMode, PKCS11Lib (a relative
// path with a folder taken from the application folder) and the per-user folder of CfgPath.
CertRegistrationOptions RegistrationOptionsFor(const TAPPInfo &appInfo);

// Whether RegCertMode puts an end-entity certificate of this key spec and key algorithm into the
// personal store:
//   0: every one; 1: every one except ECC; 2: signature certificates except ECC; other: none.
bool RegCertModeRegisters(int32_t regCertMode, int32_t keySpec, int32_t keyAlgorithm);
