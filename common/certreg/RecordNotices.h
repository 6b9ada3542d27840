// What the certificate store does to the registration record on its own (setting aside a record
// far too large, or something else in its place), said in the operation log. The store layer
// cannot write that log; it keeps what it did for the program to say.
#pragma once

// Sets the record aside when it (or its journal) is far too large or no regular file, before the
// token library reads it, and says so; a look at two files' sizes otherwise.
void CheckRegistrationRecord();

// Writes what the store set aside since the last call to the operation log.
void LogRecordNotices();
