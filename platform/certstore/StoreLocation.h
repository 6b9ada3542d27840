// Where the user's certificate store and the registration record live.
//
// Database: an explicit location, else the environment variable TOKEN_NSSDB, else
// sql:$HOME/.pki/nssdb (the shared database that Chromium and other NSS programs read).
// Record: an explicit folder, else $XDG_CONFIG_HOME/TokenDesk, else $HOME/.config/TokenDesk.
#pragma once

#include "StoreResult.h"

#include <string>

namespace certstore {

struct StoreOptions
{
    std::string database;  // "sql:/dir" or "/dir"; empty: TOKEN_NSSDB, then the default
    std::string recordDir; // folder of the registration record; empty: the per-user default
    // Work only on a database whose files (cert9.db, key4.db, pkcs11.txt) are all there: never
    // create one or any of its files. For a profile that may be being removed.
    bool existingOnly = false;
};

struct ResolvedLocation
{
    std::string databaseDir; // absolute folder of cert9.db / key4.db, without "sql:"
    bool databaseIsDefault = false;
    std::string recordDir;
};

// Fills `out` from the options and the environment. Nothing is created. Returns StoreOk,
// StoreNoLocation (HOME unset or missing) or StoreBadArgument (unsupported or unsafe path).
int32_t ResolveLocation(const StoreOptions &options, ResolvedLocation &out);

// Creates the database folder when missing: for the default location the ".pki/nssdb" folders
// below the existing home folder, otherwise only the last folder (its parent must exist).
// Folders are created with mode 0700.
int32_t EnsureDatabaseDir(const ResolvedLocation &location);

// Creates the record folder (and missing parents) with mode 0700.
int32_t EnsureRecordDir(const ResolvedLocation &location);

} // namespace certstore
