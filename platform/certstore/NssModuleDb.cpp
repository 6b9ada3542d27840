#include "NssModuleDb.h"

#include "NssUserDb.h"

#include <cstdio>
#include <prprf.h>
#include <secmod.h>
#include <secmodt.h>

extern "C" {
#include <utilpars.h>
#include <utilparst.h>
}

namespace certstore {
namespace {

struct NssString
{
    char *p = nullptr;
    ~NssString()
    {
        if (p)
            PORT_Free(p);
    }
};

} // namespace

NssModuleDb::~NssModuleDb()
{
    if (db_)
        SECMOD_DestroyModule(db_);
}

bool NssModuleDb::open(const std::string &dir)
{
    if (!NssUserDb::FilesAreRegular(dir))
        return false;
    // A module-database-only entry of softoken for the folder: it reads and writes the folder's
    // module list without opening a token or loading any listed module.
    std::string spec = "name=\"TokenDesk module list\" parameters=\"configdir='sql:" + dir +
                       "' certPrefix='' keyPrefix='' secmod='secmod.db' flags=\" "
                       "NSS=\"flags=internal,moduleDBOnly\"";
    db_ = SECMOD_LoadModule(spec.data(), nullptr, PR_FALSE);
    return db_ && db_->loaded && db_->moduleDBFunc;
}

std::vector<ModuleEntry> NssModuleDb::modules() const
{
    std::vector<ModuleEntry> out;
    if (!db_)
        return out;
    char **specs = SECMOD_GetModuleSpecList(db_);
    for (char **spec = specs; spec && *spec; ++spec) {
        NssString library, name, parameters, nss;
        if (NSSUTIL_ArgParseModuleSpec(*spec, &library.p, &name.p, &parameters.p, &nss.p) != SECSuccess)
            continue;
        ModuleEntry entry{name.p ? name.p : "", library.p ? library.p : "", *spec, {}};
        NssString slotParams;
        slotParams.p = nss.p ? NSSUTIL_ArgGetParamValue("slotParams", nss.p) : nullptr;
        int count = 0;
        if (NSSUTILPreSlotInfoStr *slots = NSSUTIL_ArgParseSlotInfo(nullptr, slotParams.p, &count)) {
            for (int i = 0; i < count; ++i) {
                if (slots[i].defaultFlags & SECMOD_FRIENDLY_FLAG)
                    entry.publicCertSlots.push_back(slots[i].slotID);
            }
            PORT_Free(slots);
        }
        out.push_back(std::move(entry));
    }
    if (specs)
        SECMOD_FreeModuleSpecList(db_, specs);
    return out;
}

bool NssModuleDb::add(const std::string &name, const std::string &library,
                      const std::vector<uint64_t> &publicCertSlots)
{
    if (!db_ || !IsSafeModuleText(name) || !IsSafeModuleText(library))
        return false;
    // Per-slot settings: "slotParams={0x1=[slotFlags=PublicCerts] ...}".
    std::string nss;
    for (const uint64_t slot : publicCertSlots) {
        char id[32];
        std::snprintf(id, sizeof id, "0x%llx", static_cast<unsigned long long>(slot));
        nss += (nss.empty() ? "" : " ") + std::string(id) + "=[slotFlags=PublicCerts]";
    }
    if (!nss.empty())
        nss = "slotParams={" + nss + "}";
    // NSSUTIL_MkModuleSpec quotes and escapes the texts.
    char *spec = NSSUTIL_MkModuleSpec(const_cast<char *>(library.c_str()), const_cast<char *>(name.c_str()),
                                      nullptr, nss.empty() ? nullptr : nss.data());
    if (!spec)
        return false;
    const auto func = reinterpret_cast<SECMODModuleDBFunc>(db_->moduleDBFunc);
    char **result = func(SECMOD_MODULE_DB_FUNCTION_ADD, db_->libraryParams, spec);
    PR_smprintf_free(spec);
    return result != nullptr;
}

bool NssModuleDb::remove(const ModuleEntry &entry)
{
    if (!db_ || entry.spec.empty())
        return false;
    std::string spec = entry.spec;
    const auto func = reinterpret_cast<SECMODModuleDBFunc>(db_->moduleDBFunc);
    char **result = func(SECMOD_MODULE_DB_FUNCTION_DEL, db_->libraryParams, spec.data());
    return result != nullptr;
}

bool IsSafeModuleText(const std::string &text)
{
    if (text.empty())
        return false;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

} // namespace certstore
