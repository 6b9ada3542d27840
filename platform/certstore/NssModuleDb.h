// The module list of an NSS database (pkcs11.txt of an "sql:" folder): which PKCS#11 modules
// programs that open the database load. Read and changed through the database's own module
// database function (softoken's, as modutil does), so the provider's module is never loaded into
// this process just to be listed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SECMODModuleStr;

namespace certstore {

struct ModuleEntry
{
    std::string name;
    std::string library;
    std::string spec; // the entry as the module database gives it
    // Slots whose certificates the entry marks public (slotParams' PublicCerts flag), so that NSS
    // lists them without logging in.
    std::vector<uint64_t> publicCertSlots;
};

class NssModuleDb
{
public:
    NssModuleDb() = default;
    ~NssModuleDb();
    NssModuleDb(const NssModuleDb &) = delete;
    NssModuleDb &operator=(const NssModuleDb &) = delete;

    // Opens the module list of the database folder (the folder checked safe for a module
    // parameter string). Needs a live NssContext. False when NSS refuses it.
    bool open(const std::string &dir);

    // The modules the database lists, its internal module included.
    std::vector<ModuleEntry> modules() const;

    // Adds a module entry whose certificates in the given slots are public. An entry of exactly
    // that name and library is replaced. False when NSS refused the change, or when the change
    // was not asked for because it could take away another entry (`refusal` says why).
    bool add(const std::string &name, const std::string &library,
             const std::vector<uint64_t> &publicCertSlots = {}, std::string *refusal = nullptr);

    // Removes a listed entry (as modules() gave it). False when NSS refused the change, or when
    // it was not asked for because another entry would go instead (`refusal` says why).
    bool remove(const ModuleEntry &entry, std::string *refusal = nullptr);

    // The module list file of the opened folder.
    std::string listPath() const { return dir_ + "/pkcs11.txt"; }

private:
    // NSS's module database changes the file by blocks of lines ended by a blank line, and finds
    // the entry to replace or delete by the first block whose name or library line merely
    // starts with the text it was given. Before asking for a change: the file's last entry gets
    // the blank line it lacks (else NSS drops it or merges the next entry into it), a file whose
    // blocks NSS cannot tell apart is refused, and so is a change whose first match is not
    // exactly the entry meant (name and library compared whole).
    bool prepareChange(const std::string &name, const std::string &library, std::string *refusal) const;

    SECMODModuleStr *db_ = nullptr;
    std::string dir_;
};

// True when a name or library path can be written into a module entry unchanged (not empty, no
// control characters, which would break the one-setting-a-line file).
bool IsSafeModuleText(const std::string &text);

} // namespace certstore
