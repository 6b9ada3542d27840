// Why an NSS database cannot be changed, told in words a person can act on: the path at fault and
// the reason (read-only, not a database, no space, locked by another program, a dangling link).
// NSS reports only that a change failed; this looks at the database's files after the fact.
#pragma once

#include "StoreLocation.h"

#include <string>

namespace certstore {

enum class StoreFault
{
    None,         // nothing wrong found
    NoLocation,   // no home folder, or an unusable database path
    DanglingLink, // the folder or a database file is a symbolic link to nothing
    NotDatabase,  // cert9.db or key4.db is not an SQLite database (damaged, or another file)
    ReadOnly,     // a read-only file system, or no write permission
    NoSpace,      // the file system is full
    Locked,       // another program holds a lock on the database
};

struct StoreDiagnosis
{
    StoreFault fault = StoreFault::None;
    std::string path;   // the file or folder at fault
    std::string reason; // a short English reason, e.g. "locked by another program (process 123)"

    // A failure that may pass by itself (another program's lock, a folder or file system made
    // writable again); worth trying again later.
    bool canPass() const { return fault == StoreFault::Locked || fault == StoreFault::ReadOnly; }
};

// Looks at the database the options name (as ResolveLocation finds it).
StoreDiagnosis DiagnoseStore(const StoreOptions &options = {});

// Looks at the database in this folder.
StoreDiagnosis DiagnoseDatabaseDir(const std::string &dir);

} // namespace certstore
