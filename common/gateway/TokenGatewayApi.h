// The token gateway as an interface, so that the programs' logic can run over a fake in tests
// (a failing module call, a key pulled out mid-call) while the programs use the real gateway
// (RealTokenGateway.h).
// Each method has the meaning of the TokenGateway function of the same name.
#pragma once

#include "common/gateway/TokenGateway.h"

class TokenGatewayApi
{
public:
    virtual ~TokenGatewayApi() = default;

    virtual int32_t InitTokenLibrary(const QString &pkcs11Path, const QString &usbEnumString,
                                     const QString &oemId, const QString &appName) = 0;
    virtual int32_t uninit_pkcs11() = 0;
    virtual int32_t FindKeys(int32_t &count) = 0;
    virtual int32_t token_connect(int32_t keyIndex) = 0;
    virtual int32_t token_get_info_ex(int32_t keyIndex, TKeyInfo &info) = 0;
    virtual int32_t token_get_pin_state(int32_t keyIndex, int32_t pinType, TKeyPinState &state) = 0;
    virtual int32_t token_login(int32_t keyIndex, const SecurePin &pin, int32_t &remaining) = 0;
    virtual int32_t token_logout(int32_t keyIndex) = 0;
    virtual int32_t token_change_upin(int32_t keyIndex, const SecurePin &oldPin, const SecurePin &newPin) = 0;
    virtual int32_t token_set_label(int32_t keyIndex, const QString &label) = 0;
    virtual int32_t token_reload_all_objects(int32_t keyIndex) = 0;
    virtual int32_t LoadContainers(int32_t keyIndex, TKeyInfo &info) = 0;
    virtual int32_t ReadCertInfo(int32_t keyIndex, const QString &container, int32_t keySpec,
                                 TKeyCertInfo &rec) = 0;
    virtual int32_t container_get_cert(int32_t keyIndex, const QString &container, int32_t keySpec,
                                       uint8_t *cert, uint32_t *length) = 0;
    virtual int32_t container_get_pubkey(int32_t keyIndex, const QString &container, int32_t keySpec,
                                         int32_t *algorithm, int32_t *bits, uint8_t *keyBlob,
                                         uint32_t *keyLength) = 0;
    virtual int32_t container_get_prikey(int32_t keyIndex, const QString &container, int32_t keySpec,
                                         int32_t *algorithm, int32_t *bits) = 0;
    virtual int32_t token_get_slot_id(int32_t keyIndex, uint64_t &slotId) = 0;

    // The token library's certificate store functions (StoreOperations.h).
    virtual int32_t container_addcert_to_store(const QString &container, const QString &cspName,
                                               int32_t keySpec, uint32_t certLength, const uint8_t *cert) = 0;
    virtual int32_t helper_add_root_cert_to_store(const QString &storeName, const uint8_t *cert,
                                                  uint32_t certLength) = 0;
    virtual int32_t helper_store_begin(const QString &keySerial) = 0;
    virtual int32_t helper_store_end() = 0;
};
