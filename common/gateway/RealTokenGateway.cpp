/*
 * Forwards each virtual gateway call to the free function of the same name in namespace
 * TokenGateway and returns its result unchanged. The TokenGateway:: prefix is essential: inside a
 * member an unqualified name finds the member itself, and the call would recurse without end.
 * Conversions, logging and error handling all happen in the free functions, so a change of
 * behaviour belongs there. The certificate store functions are declared in StoreOperations.h,
 * which is why it is included separately.
 */
#include "common/gateway/RealTokenGateway.h"

#include "common/gateway/StoreOperations.h"

int32_t RealTokenGateway::InitTokenLibrary(const QString &pkcs11Path, const QString &usbEnumString,
                                           const QString &oemId, const QString &appName)
{
    return TokenGateway::InitTokenLibrary(pkcs11Path, usbEnumString, oemId, appName);
}

int32_t RealTokenGateway::uninit_pkcs11()
{
    return TokenGateway::uninit_pkcs11();
}

int32_t RealTokenGateway::FindKeys(int32_t &count)
{
    // On every return path count is set, and it is 0 whenever no key was found.
    return TokenGateway::FindKeys(count);
}

int32_t RealTokenGateway::token_connect(int32_t keyIndex)
{
    return TokenGateway::token_connect(keyIndex);
}

int32_t RealTokenGateway::token_get_info_ex(int32_t keyIndex, TKeyInfo &info)
{
    // A standard exception comes back as ErrorRaised instead of leaving the call.
    return TokenGateway::token_get_info_ex(keyIndex, info);
}

int32_t RealTokenGateway::token_get_pin_state(int32_t keyIndex, int32_t pinType, TKeyPinState &state)
{
    return TokenGateway::token_get_pin_state(keyIndex, pinType, state);
}

int32_t RealTokenGateway::token_login(int32_t keyIndex, const SecurePin &pin, int32_t &remaining)
{
    // The PIN travels by reference down to the library call, so no second copy of it has to be
    // wiped.
    return TokenGateway::token_login(keyIndex, pin, remaining);
}

int32_t RealTokenGateway::token_logout(int32_t keyIndex)
{
    return TokenGateway::token_logout(keyIndex);
}

int32_t RealTokenGateway::token_change_upin(int32_t keyIndex, const SecurePin &oldPin,
                                            const SecurePin &newPin)
{
    // Both PINs have the same type, so swapping them would compile without complaint; the old one
    // comes first.
    return TokenGateway::token_change_upin(keyIndex, oldPin, newPin);
}

int32_t RealTokenGateway::token_set_label(int32_t keyIndex, const QString &label)
{
    return TokenGateway::token_set_label(keyIndex, label);
}

int32_t RealTokenGateway::token_reload_all_objects(int32_t keyIndex)
{
    return TokenGateway::token_reload_all_objects(keyIndex);
}

int32_t RealTokenGateway::LoadContainers(int32_t keyIndex, TKeyInfo &info)
{
    // info is changed only when the whole list was read; after a failure it keeps its former
    // containers.
    return TokenGateway::LoadContainers(keyIndex, info);
}

int32_t RealTokenGateway::ReadCertInfo(int32_t keyIndex, const QString &container, int32_t keySpec,
                                       TKeyCertInfo &rec)
{
    // A nonzero result can leave rec partly filled, since the certificate bytes are written before
    // the details are decoded.
    return TokenGateway::ReadCertInfo(keyIndex, container, keySpec, rec);
}

int32_t RealTokenGateway::container_get_cert(int32_t keyIndex, const QString &container, int32_t keySpec,
                                             uint8_t *cert, uint32_t *length)
{
    // length carries the capacity of cert in and the certificate's length out, so it must be set
    // before the call.
    return TokenGateway::container_get_cert(keyIndex, container, keySpec, cert, length);
}

int32_t RealTokenGateway::container_get_pubkey(int32_t keyIndex, const QString &container, int32_t keySpec,
                                               int32_t *algorithm, int32_t *bits, uint8_t *keyBlob,
                                               uint32_t *keyLength)
{
    return TokenGateway::container_get_pubkey(keyIndex, container, keySpec, algorithm, bits, keyBlob,
                                              keyLength);
}

int32_t RealTokenGateway::container_get_prikey(int32_t keyIndex, const QString &container, int32_t keySpec,
                                               int32_t *algorithm, int32_t *bits)
{
    return TokenGateway::container_get_prikey(keyIndex, container, keySpec, algorithm, bits);
}

int32_t RealTokenGateway::token_get_slot_id(int32_t keyIndex, uint64_t &slotId)
{
    return TokenGateway::token_get_slot_id(keyIndex, slotId);
}

int32_t RealTokenGateway::container_addcert_to_store(const QString &container, const QString &cspName,
                                                     int32_t keySpec, uint32_t certLength,
                                                     const uint8_t *cert)
{
    // Here the length precedes the bytes; helper_add_root_cert_to_store takes them the other way
    // round.
    return TokenGateway::container_addcert_to_store(container, cspName, keySpec, certLength, cert);
}

int32_t RealTokenGateway::helper_add_root_cert_to_store(const QString &storeName, const uint8_t *cert,
                                                        uint32_t certLength)
{
    return TokenGateway::helper_add_root_cert_to_store(storeName, cert, certLength);
}

int32_t RealTokenGateway::helper_store_begin(const QString &keySerial)
{
    return TokenGateway::helper_store_begin(keySerial);
}

int32_t RealTokenGateway::helper_store_end()
{
    return TokenGateway::helper_store_end();
}
