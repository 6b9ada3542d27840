// Loading a PKCS#11 module and the vendor functions it may export.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>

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

// Loads and initialises the module; 0, the module's C_Initialize result or VANTOR_E_LOAD_MODULE.
int32_t LoadModule(const char *path, Module &out);
// Finalises (when we initialised it) and unloads the module.
void UnloadModule(Module &module);

} // namespace vantor
