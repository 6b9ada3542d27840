// Results of the certificate store functions: 0 for success, otherwise one of these codes.
// They sit in a range of their own (0x5354xxxx, "ST") so that they never look like a PKCS#11
// CKR_ value, and stay positive after the registration offsets of 10000 and 20000 are added.
#pragma once

#include <cstdint>

namespace certstore {

enum StoreResult : int32_t
{
    StoreOk = 0,
    StoreBadArgument = 0x53540001,    // null or empty buffer, unknown store name, bad key spec or path
    StoreBadCertificate = 0x53540002, // the bytes are not a certificate NSS can parse
    StoreNoLocation = 0x53540003,     // no usable home or configuration folder
    StoreOpenFailed = 0x53540004,     // the database cannot be created or opened (corrupt, unreadable)
    StoreReadOnly = 0x53540005,       // the database is open for reading only
    StoreWriteFailed = 0x53540006,    // NSS refused a change (locked database, I/O error)
    StoreRecordFailed = 0x53540007,   // the registration record cannot be locked, read or written
    StoreInternalError = 0x53540008,  // an unexpected failure inside the store layer
};

} // namespace certstore
