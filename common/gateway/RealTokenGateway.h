// The gateway over the real token library: every call goes to the logged TokenGateway function
// of the same name. Each program's main makes one and hands it to the window it starts; tests
// that run over the simulated key's real module make their own.
#pragma once

#include "common/gateway/TokenGatewayApi.h"

// Lets windows work against the TokenGatewayApi interface while the calls reach the real library.
// The class declares no fields, so an object costs nothing to make, but two objects are not two
// sessions: both act on the same library underneath. InitTokenLibrary has to succeed before the
// key calls are of use, and FindKeys yields the count that bounds keyIndex.
class RealTokenGateway final : public TokenGatewayApi
{
public:
    int32_t InitTokenLibrary(const QString &pkcs11Path, const QString &usbEnumString, const QString &oemId,
                             const QString &appName) override;
    int32_t uninit_pkcs11() override;
    // Also connects the keys it finds, by index from 0 to count - 1.
    int32_t FindKeys(int32_t &count) override;
    int32_t token_connect(int32_t keyIndex) override;
    int32_t token_get_info_ex(int32_t keyIndex, TKeyInfo &info) override;
    // state is reset before the query, so nothing of an earlier key survives in it.
    int32_t token_get_pin_state(int32_t keyIndex, int32_t pinType, TKeyPinState &state) override;
    int32_t token_login(int32_t keyIndex, const SecurePin &pin, int32_t &remaining) override;
    int32_t token_logout(int32_t keyIndex) override;
    int32_t token_change_upin(int32_t keyIndex, const SecurePin &oldPin, const SecurePin &newPin) override;
    int32_t token_set_label(int32_t keyIndex, const QString &label) override;
    int32_t token_reload_all_objects(int32_t keyIndex) override;
    int32_t LoadContainers(int32_t keyIndex, TKeyInfo &info) override;
    int32_t ReadCertInfo(int32_t keyIndex, const QString &container, int32_t keySpec,
                         TKeyCertInfo &rec) override;
    // The caller owns cert and puts its capacity in length before the call.
    int32_t container_get_cert(int32_t keyIndex, const QString &container, int32_t keySpec, uint8_t *cert,
                               uint32_t *length) override;
    int32_t container_get_pubkey(int32_t keyIndex, const QString &container, int32_t keySpec,
                                 int32_t *algorithm, int32_t *bits, uint8_t *keyBlob,
                                 uint32_t *keyLength) override;
    int32_t container_get_prikey(int32_t keyIndex, const QString &container, int32_t keySpec,
                                 int32_t *algorithm, int32_t *bits) override;
    int32_t token_get_slot_id(int32_t keyIndex, uint64_t &slotId) override;
    int32_t container_addcert_to_store(const QString &container, const QString &cspName, int32_t keySpec,
                                       uint32_t certLength, const uint8_t *cert) override;
    int32_t helper_add_root_cert_to_store(const QString &storeName, const uint8_t *cert,
                                          uint32_t certLength) override;
    // Opens a series that helper_store_end closes; the additions for that key go between the two.
    int32_t helper_store_begin(const QString &keySerial) override;
    int32_t helper_store_end() override;
};
