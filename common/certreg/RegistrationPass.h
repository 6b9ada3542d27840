// One registration pass of a key: its certificates into the user's NSS database through the
// token library's store functions, the authorities into the Firefox profiles Firefox does not
// have open, the provider's module bound to each, and the roots nobody answered for queued.
#pragma once

#include "common/certreg/PendingRoots.h"
#include "common/certreg/RegistrationOptions.h"

#include <QString>
#include <cstdint>

class TokenGatewayApi;
struct TKeyInfo;

struct PassOutcome
{
    // 0, the failing result of the container list, or the first failed personal-store
    // addition's result plus 10000 (exchange) or 20000 (signature).
    int32_t result = 0;
    // A failed addition whose cause may pass by itself (another program's lock, a read-only
    // database); the cause was said on standard error and in the operation log.
    bool failureCanPass = false;
    QString keySerial; // empty when the key's record could not be read
};

// Lists the key's containers into `containers`, then for each container and key spec 1 then 2
// reads the certificate once (and, for an end-entity certificate, the container's public key
// once) and adds intermediates to CA (results ignored), end-entity certificates the mode allows
// to the personal store under cspName, and roots to ROOT when the user trusted them before; a
// root the user refused is skipped, and one never asked about is queued in `pending` unless
// every database already holds it. Certificates added before a failure stay registered. The
// Firefox profiles and the module binding follow the user's database; their failures are not
// reported.
PassOutcome RunRegistrationPass(TokenGatewayApi &gateway, int32_t keyIndex,
                                const CertRegistrationOptions &options, PendingRoots &pending,
                                TKeyInfo &containers);

// Adds a root the user trusted as the pass adds roots: to the user's database through the token
// library (trust CT,C,C) and to each Firefox profile not in use. The library's result.
int32_t AddTrustedRoot(TokenGatewayApi &gateway, const PendingRoot &root);
