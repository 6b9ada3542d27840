// What the certificate store does on its own (setting aside a record far too large, or something
// else in its place), and why the user's database could not be changed, said in the operation
// log. The store layer cannot write that log; it keeps what it did for the program to say.
#pragma once

#include "StoreDiagnosis.h"

// Sets the record aside when it (or its journal) is far too large or no regular file, before the
// token library reads it, and says so; a look at two files' sizes otherwise.
void CheckRegistrationRecord();

// Writes what the store set aside since the last call to the operation log.
void LogRecordNotices();

// Says on standard error and in the operation log why the user's database could not be changed
// (its path and the reason: read-only, not a database, no space, locked by another program, a
// dangling link), when its files tell. The diagnosis, which says whether the cause may pass.
certstore::StoreDiagnosis ReportStoreFailure();
