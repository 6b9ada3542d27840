// The token library's certificate store functions: the user's NSS shared database (default
// sql:$HOME/.pki/nssdb, TOKEN_NSSDB moves it) through the store layer, which also keeps the
// record that binds personal certificates to their container and provider.
#include "vantor/vantor.h"

#include "UserCertStore.h"

#include <memory>
#include <string>

namespace {

// The store layer's detailed results become the library's documented codes.
int32_t toLibraryResult(int32_t storeResult)
{
    switch (storeResult) {
    case certstore::StoreOk:
        return 0;
    case certstore::StoreBadArgument:
        return VANTOR_E_BAD_ARGUMENT;
    case certstore::StoreBadCertificate:
        return VANTOR_E_BAD_CERTIFICATE;
    case certstore::StoreInternalError:
        return VANTOR_E_INTERNAL;
    default:
        return VANTOR_E_STORE;
    }
}

// "ROOT" or "CA", compared without regard to letter case as store names are.
bool storeFromName(const char16_t *name, certstore::StoreName &store)
{
    std::string ascii;
    for (int i = 0; name[i] != 0; ++i) {
        const char16_t c = name[i];
        if (i >= 16 || c >= 0x80)
            return false;
        ascii += static_cast<char>(c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c);
    }
    if (ascii == "ROOT")
        store = certstore::StoreName::Root;
    else if (ascii == "CA")
        store = certstore::StoreName::Ca;
    else
        return false;
    return true;
}

// The open series of additions (helper_store_begin), if any.
std::unique_ptr<certstore::StoreSession> &series()
{
    static std::unique_ptr<certstore::StoreSession> session;
    return session;
}

int32_t addToStore(certstore::StoreName store, const uint8_t *cert, uint32_t length,
                   const certstore::KeyBinding &binding = {})
{
    if (auto &session = series())
        return session->add(store, cert, length, binding);
    certstore::UserCertStore userStore;
    return userStore.add(store, cert, length, binding);
}

} // namespace

extern "C" VANTOR_API int32_t helper_store_begin(const char *key_serial)
{
    try {
        if (series())
            series()->commit();
        series() = std::make_unique<certstore::StoreSession>(certstore::StoreOptions{},
                                                             key_serial ? key_serial : "");
        return 0;
    } catch (...) { // nothing may cross the C boundary
        return VANTOR_E_INTERNAL;
    }
}

extern "C" VANTOR_API int32_t helper_store_end(void)
{
    try {
        if (!series())
            return 0;
        const int32_t rc = series()->commit();
        series().reset();
        return toLibraryResult(rc);
    } catch (...) { // nothing may cross the C boundary
        series().reset();
        return VANTOR_E_INTERNAL;
    }
}

extern "C" VANTOR_API int32_t container_addcert_to_store(const char *container, const char *csp_name,
                                                         int32_t key_spec, uint32_t cert_length,
                                                         const uint8_t *cert)
{
    if (!container || !csp_name || !cert || cert_length == 0 || (key_spec != 1 && key_spec != 2))
        return VANTOR_E_BAD_ARGUMENT;
    try {
        return toLibraryResult(
            addToStore(certstore::StoreName::My, cert, cert_length, {container, csp_name, key_spec}));
    } catch (...) { // nothing may cross the C boundary
        return VANTOR_E_INTERNAL;
    }
}

extern "C" VANTOR_API int32_t helper_add_root_cert_to_store(const char16_t *store_name, const uint8_t *cert,
                                                            uint32_t cert_length)
{
    certstore::StoreName store;
    if (!store_name || !cert || cert_length == 0 || !storeFromName(store_name, store))
        return VANTOR_E_BAD_ARGUMENT;
    try {
        return toLibraryResult(addToStore(store, cert, cert_length));
    } catch (...) { // nothing may cross the C boundary
        return VANTOR_E_INTERNAL;
    }
}
