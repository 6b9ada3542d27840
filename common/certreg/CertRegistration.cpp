#include "common/certreg/CertRegistration.h"

#include "common/config/APPInfoAPI.h"
#include "common/gateway/StoreOperations.h"

#include "UserCertStore.h"

#include <memory>

bool RegCertModeRegisters(int32_t regCertMode, int32_t keySpec, int32_t keyAlgorithm)
{
    const bool ecc = keyAlgorithm == KeyAlgorithmECC;
    switch (regCertMode) {
    case 0:
        return true;
    case 1:
        return !ecc;
    case 2:
        return keySpec == KeySpecSignature && !ecc;
    default:
        return false;
    }
}

int32_t RegisterKeyCerts(int32_t keyIndex, TKeyInfo &info, const QString &cspName, int32_t regCertMode)
{
    if (const int32_t rc = TokenGateway::LoadContainers(keyIndex, info); rc != 0)
        return rc;

    // The certificate record is 16 KiB; keep it off the stack.
    auto rec = std::make_unique<TKeyCertInfo>();
    for (int32_t i = 0; i < info.containerCount && i < TKeyInfo::MaxContainers; ++i) {
        const QString container = QString::fromLocal8Bit(info.containerNames[i]);
        for (const int32_t keySpec : {KeySpecExchange, KeySpecSignature}) {
            *rec = TKeyCertInfo{};
            if (TokenGateway::ReadCertInfo(keyIndex, container, keySpec, *rec) != 0)
                continue; // no certificate of this key spec, or unreadable
            switch (rec->kind) {
            case CertKindRoot:
            case CertKindIntermediate: {
                const QString store =
                    rec->kind == CertKindRoot ? QStringLiteral("ROOT") : QStringLiteral("CA");
                TokenGateway::helper_add_root_cert_to_store(store, rec->certificate, rec->certificateLength);
                break;
            }
            case CertKindEndEntity: {
                // The key algorithm of the container's public key decides. When the query fails,
                // the value the certificate read left in the record stands (RSA when none).
                int32_t algorithm = rec->keyAlgorithm;
                int32_t bits = rec->keyBits;
                uint8_t keyBlob[256] = {};
                uint32_t keyLength = sizeof keyBlob;
                TokenGateway::container_get_pubkey(keyIndex, container, keySpec, &algorithm, &bits, keyBlob,
                                                   &keyLength);
                if (!RegCertModeRegisters(regCertMode, keySpec, algorithm))
                    break;
                const int32_t rc = TokenGateway::container_addcert_to_store(
                    container, cspName, keySpec, rec->certificateLength, rec->certificate);
                if (rc != 0) {
                    // Added in 32 bits with wrap-around, so a code near the top of the range
                    // cannot overflow.
                    const int32_t offset =
                        keySpec == KeySpecExchange ? RegFailExchangeOffset : RegFailSignatureOffset;
                    return static_cast<int32_t>(static_cast<uint32_t>(rc) + static_cast<uint32_t>(offset));
                }
                break;
            }
            default:
                break; // an unknown kind is skipped
            }
        }
    }
    return 0;
}

int32_t RegisterKeyCerts(int32_t keyIndex, const QString &cspName, int32_t regCertMode)
{
    auto info = std::make_unique<TKeyInfo>();
    return RegisterKeyCerts(keyIndex, *info, cspName, regCertMode);
}

int32_t RegisterKeyCerts(int32_t keyIndex, const TAPPInfo &appInfo)
{
    return RegisterKeyCerts(keyIndex, appInfo.CSPName, appInfo.RegCertMode);
}

int32_t RemoveKeyCertsFromStore(const QString &cspName)
{
    // The provider name is recorded as the 8-bit text the token library received.
    certstore::UserCertStore store;
    return store.removeProvider(cspName.toLocal8Bit().toStdString());
}
