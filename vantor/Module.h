// Loading a PKCS#11 module and the vendor functions it may export.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>

#include "vantor/ModuleWorker.h"

namespace vantor {

// Exact retry information of a PIN; user_type is CKU_USER or CKU_SO.
using VendorGetPinInfo = CK_RV (*)(CK_SLOT_ID slot, CK_USER_TYPE user_type, CK_ULONG *remaining,
                                   CK_ULONG *max_retries, CK_BBOOL *locked, CK_BBOOL *default_pin);
// Sets the token label (UTF-8).
using VendorSetTokenLabel = CK_RV (*)(CK_SLOT_ID slot, CK_UTF8CHAR_PTR label, CK_ULONG len);

struct Module
{
    void *handle = nullptr;
    CK_FUNCTION_LIST *fn = nullptr;
    // False when someone else in the process had initialised the module before us.
    bool finalizeOnUnload = false;
    VendorGetPinInfo getPinInfo = nullptr;
    VendorSetTokenLabel setTokenLabel = nullptr;
};

// The module's functions, each called as P11(calls, C_Name)(arguments): the worker learns which
// module function it is in, for the log line of a call that never returns.
struct ModuleCalls
{
    CK_FUNCTION_LIST *fn = nullptr;
    ModuleWorker *worker = nullptr;
};
#define P11(calls, name) ((calls).worker->Enter(#name), (calls).fn->name)

// Results after which the session cannot be used any more: the key was pulled out or reset.
inline bool SessionLost(CK_RV rv)
{
    return rv == CKR_DEVICE_REMOVED || rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED ||
           rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_SLOT_ID_INVALID || rv == CKR_TOKEN_NOT_RECOGNIZED;
}

// Loads and initialises the module; 0, the module's C_Initialize result or VANTOR_E_LOAD_MODULE.
int32_t LoadModule(const char *path, Module &out);
// C_Finalize and C_Initialize again, for a module that reads its readers only when initialised.
// 0 or the C_Initialize result.
int32_t ReinitialiseModule(Module &module, ModuleWorker &worker);
// Finalises (when we initialised it) and unloads the module.
void UnloadModule(Module &module);

} // namespace vantor
