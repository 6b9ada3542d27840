#include "common/gateway/StoreOperations.h"

#include "common/config/OpLog.h"
#include "vantor/vantor.h"

namespace TokenGateway {

int32_t container_addcert_to_store(const QString &container, const QString &cspName, int32_t keySpec,
                                   uint32_t certLength, const uint8_t *cert)
{
    const QByteArray name = container.toLocal8Bit();
    const QByteArray csp = cspName.toLocal8Bit();
    WriteOpLog(QStringLiteral("container_addcert_to_store begin containerName=%1").arg(container));
    const int32_t rtn =
        ::container_addcert_to_store(name.constData(), csp.constData(), keySpec, certLength, cert);
    WriteOpLog(QStringLiteral("container_addcert_to_store end rtn=%1").arg(rtn));
    return rtn;
}

int32_t helper_add_root_cert_to_store(const QString &storeName, const uint8_t *cert, uint32_t certLength)
{
    // QString::utf16() is zero-terminated.
    WriteOpLog(QStringLiteral("helper_add_root_cert_to_store begin pName=%1").arg(storeName));
    const int32_t rtn = ::helper_add_root_cert_to_store(reinterpret_cast<const char16_t *>(storeName.utf16()),
                                                        cert, certLength);
    WriteOpLog(QStringLiteral("helper_add_root_cert_to_store end rtn=%1").arg(rtn));
    return rtn;
}

} // namespace TokenGateway
