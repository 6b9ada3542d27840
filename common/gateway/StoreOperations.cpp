/*
 * Converts Qt strings to the text form each certificate store function of the library takes, then
 * makes the call inside LoggedCall, whose result is returned. The leading :: picks the library's
 * global function; without it the wrapper of the same name would be considered instead.
 */
#include "common/gateway/StoreOperations.h"

#include "common/gateway/LoggedCall.h"
#include "vantor/vantor.h"

namespace TokenGateway {

int32_t container_addcert_to_store(const QString &container, const QString &cspName, int32_t keySpec,
                                   uint32_t certLength, const uint8_t *cert)
{
    // Named locals keep the converted bytes alive while the lambda, which captures them by
    // reference, runs.
    const QByteArray name = container.toLocal8Bit();
    const QByteArray csp = cspName.toLocal8Bit();
    return LoggedCall("container_addcert_to_store", QStringLiteral("containerName=%1").arg(container), [&] {
        return ::container_addcert_to_store(name.constData(), csp.constData(), keySpec, certLength, cert);
    });
}

int32_t helper_add_root_cert_to_store(const QString &storeName, const uint8_t *cert, uint32_t certLength)
{
    // QString::utf16() is zero-terminated.
    return LoggedCall("helper_add_root_cert_to_store", QStringLiteral("pName=%1").arg(storeName), [&] {
        // The cast only changes the pointer's type, since utf16() yields unsigned short of the
        // same width; the pointer belongs to storeName.
        return ::helper_add_root_cert_to_store(reinterpret_cast<const char16_t *>(storeName.utf16()), cert,
                                               certLength);
    });
}

int32_t helper_store_begin(const QString &keySerial)
{
    // The library gets the converted serial number, while the log line uses the original string.
    const QByteArray serial = keySerial.toLocal8Bit();
    return LoggedCall("helper_store_begin", QStringLiteral("serial=%1").arg(keySerial),
                      [&] { return ::helper_store_begin(serial.constData()); });
}

int32_t helper_store_end()
{
    return LoggedCall("helper_store_end", {}, [] { return ::helper_store_end(); });
}

} // namespace TokenGateway
