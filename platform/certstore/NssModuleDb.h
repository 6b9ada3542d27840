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

    // Adds a module entry whose certificates in the given slots are public. An entry of the same
    // name is replaced. False when NSS refused the change.
    bool add(const std::string &name, const std::string &library,
             const std::vector<uint64_t> &publicCertSlots = {});

    // Removes a listed entry (as modules() gave it). False when NSS refused the change.
    bool remove(const ModuleEntry &entry);

private:
    SECMODModuleStr *db_ = nullptr;
};

// True when a name or library path can be written into a module entry unchanged (not empty, no
// control characters, which would break the one-setting-a-line file).
bool IsSafeModuleText(const std::string &text);

} // namespace certstore
