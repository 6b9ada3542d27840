// Gateway operations for the token library's certificate store functions: each writes its begin
// line to the operation log right before the call and its end line right after it.
#pragma once

#include <QString>
#include <cstdint>

namespace TokenGateway {

// The certificate goes to the user's personal store, bound to the container and provider (CSP).
// Container and CSP name go to the library as 8-bit text in the local encoding.
int32_t container_addcert_to_store(const QString &container, const QString &cspName, int32_t keySpec,
                                   uint32_t certLength, const uint8_t *cert);

// A root ("ROOT") or intermediate ("CA") certificate goes to that store of the user; the store
// name goes to the library as zero-terminated UTF-16.
int32_t helper_add_root_cert_to_store(const QString &storeName, const uint8_t *cert, uint32_t certLength);

// A series of store additions for one key (serial number as 8-bit text): one opening of the
// user's database and one write of the registration record for the whole series.
int32_t helper_store_begin(const QString &keySerial);
int32_t helper_store_end();

} // namespace TokenGateway
