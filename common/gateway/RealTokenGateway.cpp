// Forwards every call of the interface to the logged TokenGateway function of the same name.
#include "common/gateway/TokenGatewayApi.h"

#include "common/gateway/StoreOperations.h"

namespace {

class RealGateway final : public TokenGatewayApi
{
public:
    int32_t InitTokenLibrary(const QString &pkcs11Path, const QString &usbEnumString, const QString &oemId,
                             const QString &appName) override
    {
        return TokenGateway::InitTokenLibrary(pkcs11Path, usbEnumString, oemId, appName);
    }
    int32_t uninit_pkcs11() override { return TokenGateway::uninit_pkcs11(); }
    int32_t FindKeys(int32_t &count) override { return TokenGateway::FindKeys(count); }
    int32_t token_connect(int32_t keyIndex) override { return TokenGateway::token_connect(keyIndex); }
    int32_t token_get_info_ex(int32_t keyIndex, TKeyInfo &info) override
    {
        return TokenGateway::token_get_info_ex(keyIndex, info);
    }
    int32_t token_get_pin_state(int32_t keyIndex, int32_t pinType, TKeyPinState &state) override
    {
        return TokenGateway::token_get_pin_state(keyIndex, pinType, state);
    }
    int32_t token_login(int32_t keyIndex, const SecurePin &pin, int32_t &remaining) override
    {
        return TokenGateway::token_login(keyIndex, pin, remaining);
    }
    int32_t token_logout(int32_t keyIndex) override { return TokenGateway::token_logout(keyIndex); }
    int32_t token_change_upin(int32_t keyIndex, const SecurePin &oldPin, const SecurePin &newPin) override
    {
        return TokenGateway::token_change_upin(keyIndex, oldPin, newPin);
    }
    int32_t token_set_label(int32_t keyIndex, const QString &label) override
    {
        return TokenGateway::token_set_label(keyIndex, label);
    }
    int32_t token_reload_all_objects(int32_t keyIndex) override
    {
        return TokenGateway::token_reload_all_objects(keyIndex);
    }
    int32_t LoadContainers(int32_t keyIndex, TKeyInfo &info) override
    {
        return TokenGateway::LoadContainers(keyIndex, info);
    }
    int32_t ReadCertInfo(int32_t keyIndex, const QString &container, int32_t keySpec,
                         TKeyCertInfo &rec) override
    {
        return TokenGateway::ReadCertInfo(keyIndex, container, keySpec, rec);
    }
    int32_t container_get_cert(int32_t keyIndex, const QString &container, int32_t keySpec, uint8_t *cert,
                               uint32_t *length) override
    {
        return TokenGateway::container_get_cert(keyIndex, container, keySpec, cert, length);
    }
    int32_t container_get_pubkey(int32_t keyIndex, const QString &container, int32_t keySpec,
                                 int32_t *algorithm, int32_t *bits, uint8_t *keyBlob,
                                 uint32_t *keyLength) override
    {
        return TokenGateway::container_get_pubkey(keyIndex, container, keySpec, algorithm, bits, keyBlob,
                                                  keyLength);
    }
    int32_t container_get_prikey(int32_t keyIndex, const QString &container, int32_t keySpec,
                                 int32_t *algorithm, int32_t *bits) override
    {
        return TokenGateway::container_get_prikey(keyIndex, container, keySpec, algorithm, bits);
    }
    int32_t token_get_slot_id(int32_t keyIndex, uint64_t &slotId) override
    {
        return TokenGateway::token_get_slot_id(keyIndex, slotId);
    }
    int32_t container_addcert_to_store(const QString &container, const QString &cspName, int32_t keySpec,
                                       uint32_t certLength, const uint8_t *cert) override
    {
        return TokenGateway::container_addcert_to_store(container, cspName, keySpec, certLength, cert);
    }
    int32_t helper_add_root_cert_to_store(const QString &storeName, const uint8_t *cert,
                                          uint32_t certLength) override
    {
        return TokenGateway::helper_add_root_cert_to_store(storeName, cert, certLength);
    }
    int32_t helper_store_begin(const QString &keySerial) override
    {
        return TokenGateway::helper_store_begin(keySerial);
    }
    int32_t helper_store_end() override { return TokenGateway::helper_store_end(); }
};

} // namespace

TokenGatewayApi &RealTokenGateway()
{
    static RealGateway gateway;
    return gateway;
}
