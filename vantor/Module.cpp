#include "vantor/Module.h"

#include "vantor/vantor.h"

#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>

namespace vantor {
namespace {

CK_RV Initialize(CK_FUNCTION_LIST *fn)
{
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    CK_RV rv = fn->C_Initialize(&args);
    if (rv == CKR_CANT_LOCK) // a module without OS locking: calls are serialised by the library anyway
        rv = fn->C_Initialize(nullptr);
    return rv;
}

} // namespace

int32_t LoadModule(const char *path, Module &out)
{
    out = Module{};
    // A path must name a regular file: the loader would block for good on a FIFO.
    struct stat file = {};
    if (std::strchr(path, '/') && (stat(path, &file) != 0 || !S_ISREG(file.st_mode)))
        return VANTOR_E_LOAD_MODULE;
    // RTLD_LOCAL keeps the module's symbols from clashing with other modules in the process.
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return VANTOR_E_LOAD_MODULE;
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    CK_FUNCTION_LIST *fn = nullptr;
    if (!getList || getList(&fn) != CKR_OK || !fn || !fn->C_Initialize) {
        dlclose(handle);
        return VANTOR_E_LOAD_MODULE;
    }
    CK_RV rv = Initialize(fn);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        dlclose(handle);
        return static_cast<int32_t>(rv);
    }
    out.handle = handle;
    out.fn = fn;
    out.finalizeOnUnload = rv == CKR_OK;
    out.getPinInfo = reinterpret_cast<VendorGetPinInfo>(dlsym(handle, "C_Vendor_GetPinInfo"));
    out.setTokenLabel = reinterpret_cast<VendorSetTokenLabel>(dlsym(handle, "C_Vendor_SetTokenLabel"));
    return 0;
}

int32_t ReinitialiseModule(Module &module, ModuleWorker &worker)
{
    worker.Enter("C_Finalize");
    module.fn->C_Finalize(nullptr);
    worker.Enter("C_Initialize");
    const CK_RV rv = Initialize(module.fn);
    return rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED ? 0 : static_cast<int32_t>(rv);
}

void UnloadModule(Module &module)
{
    if (module.fn && module.finalizeOnUnload)
        module.fn->C_Finalize(nullptr);
    if (module.handle)
        dlclose(module.handle);
    module = Module{};
}

} // namespace vantor
