// Gateway operations: log, call, log. PINs never reach the log.
#include "common/gateway/TokenGateway.h"

#include "common/config/OpLog.h"
#include "vantor/vantor.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace TokenGateway {
namespace {

constexpr const char *MaskedPin = "****";

void Log(const QString &text)
{
    WriteOpLog(text);
}
void LogEnd(const char *function, int32_t rtn)
{
    Log(QStringLiteral("%1 end rtn=%2").arg(QLatin1String(function)).arg(rtn));
}

// An 8-bit copy of a PIN that is wiped when it goes out of scope.
class PinBytes
{
public:
    explicit PinBytes(const QString &pin) : bytes_(pin.toLocal8Bit()) {}
    ~PinBytes()
    {
        volatile char *p = bytes_.data();
        for (qsizetype i = 0; i < bytes_.size(); ++i)
            p[i] = 0;
    }
    PinBytes(const PinBytes &) = delete;
    PinBytes &operator=(const PinBytes &) = delete;
    const char *data() const { return bytes_.constData(); }

private:
    QByteArray bytes_;
};

QString FromUtf16(const char16_t *text, int capacity)
{
    int n = 0;
    while (n < capacity && text[n] != 0)
        ++n;
    return QString::fromUtf16(text, n);
}

QString FormatDate(const int32_t date[9])
{
    return QString::asprintf("%.4d-%.2d-%.2d", date[0], date[1], date[2]);
}

} // namespace

int32_t init_pkcs11(const QString &modulePath)
{
    Log(QStringLiteral("init_pkcs11 begin pName=%1").arg(modulePath));
    const int32_t rtn = ::init_pkcs11(modulePath.toLocal8Bit().constData());
    LogEnd("init_pkcs11", rtn);
    return rtn;
}

int32_t init_pkcs11_ex(const QString &usbEnumString, const QString &oemId, const QString &appName,
                       const QString &modulePath)
{
    return ::init_pkcs11_ex(usbEnumString.toLocal8Bit().constData(), oemId.toLocal8Bit().constData(),
                            appName.toLocal8Bit().constData(), modulePath.toLocal8Bit().constData());
}

int32_t uninit_pkcs11()
{
    Log(QStringLiteral("uninit_pkcs11 begin"));
    const int32_t rtn = ::uninit_pkcs11();
    LogEnd("uninit_pkcs11", rtn);
    return rtn;
}

int32_t token_find(uint32_t slotIds[32], uint32_t *count)
{
    Log(QStringLiteral("token_find begin kn=%1").arg(32));
    const int32_t rtn = ::token_find(slotIds, count);
    LogEnd("token_find", rtn);
    return rtn;
}

int32_t token_connect(int32_t keyIndex)
{
    Log(QStringLiteral("token_connect begin keyindex=%1").arg(keyIndex));
    const int32_t rtn = ::token_connect(keyIndex);
    LogEnd("token_connect", rtn);
    return rtn;
}

int32_t token_get_info_ex(int32_t keyIndex, TKeyInfo &info)
{
    try {
        Log(QStringLiteral("token_get_info_ex begin KID=%1").arg(keyIndex));
        const int32_t rtn = ::token_get_info_ex(
            keyIndex, info.serialNumber, info.label, info.manufacturer, info.model, &info.maxPinLength,
            &info.minPinLength, &info.maxSoPinLength, &info.minSoPinLength, &info.totalStorage,
            &info.freeStorage, &info.hardwareVersion, &info.firmwareVersion, &info.initialised, &info.extra);
        LogEnd("token_get_info_ex", rtn);
        return rtn;
    } catch (const std::exception &) {
        return ErrorRaised;
    }
}

int32_t token_get_pin_state(int32_t keyIndex, int32_t pinType, TKeyPinState &state)
{
    state = TKeyPinState{};
    Log(QStringLiteral("token_get_pin_state begin KID=%1").arg(keyIndex));
    const int32_t rtn =
        ::token_get_pin_state(keyIndex, pinType, &state.remainingRetries, &state.maxRetries, &state.reserved1,
                              &state.reserved2, &state.locked, &state.defaultPin);
    LogEnd("token_get_pin_state", rtn);
    return rtn;
}

int32_t token_login(int32_t keyIndex, const QString &pin, int32_t &remaining)
{
    const PinBytes bytes(pin);
    Log(QStringLiteral("token_login begin UPIN=%1").arg(QLatin1String(MaskedPin)));
    const int32_t rtn = ::token_login(keyIndex, bytes.data(), &remaining);
    LogEnd("token_login", rtn);
    return rtn;
}

int32_t token_logout(int32_t keyIndex)
{
    Log(QStringLiteral("token_logout begin KID=%1").arg(keyIndex));
    const int32_t rtn = ::token_logout(keyIndex);
    LogEnd("token_logout", rtn);
    return rtn;
}

int32_t token_change_upin(int32_t keyIndex, const QString &oldPin, const QString &newPin)
{
    const PinBytes oldBytes(oldPin);
    const PinBytes newBytes(newPin);
    Log(QStringLiteral("token_change_upin begin newUPIN=%1").arg(QLatin1String(MaskedPin)));
    const int32_t rtn = ::token_change_upin(keyIndex, oldBytes.data(), newBytes.data());
    LogEnd("token_change_upin", rtn);
    return rtn;
}

int32_t token_set_label(int32_t keyIndex, const QString &label)
{
    // Cut at a character boundary so that the 64-byte buffer keeps its terminating zero.
    QString text = label;
    QByteArray utf8 = text.toUtf8();
    while (utf8.size() > 63) {
        text.chop(text.size() >= 2 && text.at(text.size() - 1).isLowSurrogate() ? 2 : 1);
        utf8 = text.toUtf8();
    }
    char buffer[64] = {};
    std::memcpy(buffer, utf8.constData(), static_cast<size_t>(utf8.size()));
    Log(QStringLiteral("token_set_label begin KeyName=%1").arg(label));
    const int32_t rtn = ::token_set_label(keyIndex, buffer);
    LogEnd("token_set_label", rtn);
    return rtn;
}

int32_t token_reload_all_objects(int32_t keyIndex)
{
    Log(QStringLiteral("token_reload_all_objects begin slot_id=%1").arg(keyIndex));
    const int32_t rtn = ::token_reload_all_objects(keyIndex);
    LogEnd("token_reload_all_objects", rtn);
    return rtn;
}

int32_t container_load_all(int32_t keyIndex, char *names, uint32_t *length)
{
    Log(QStringLiteral("container_load_all begin buff_len=%1").arg(length ? *length : 0));
    const int32_t rtn = ::container_load_all(keyIndex, names, length);
    LogEnd("container_load_all", rtn);
    return rtn;
}

int32_t container_get_cert(int32_t keyIndex, const QString &container, int32_t keySpec, uint8_t *cert,
                           uint32_t *length)
{
    const QByteArray name = container.toLocal8Bit();
    Log(QStringLiteral("container_get_cert begin cont_id=%1").arg(container));
    const int32_t rtn = ::container_get_cert(keyIndex, name.constData(), keySpec, cert, length);
    LogEnd("container_get_cert", rtn);
    return rtn;
}

static int32_t GetPubkey(const char *beginWord, int32_t keyIndex, const QString &container, int32_t keySpec,
                         int32_t *algorithm, int32_t *bits, uint8_t *keyBlob, uint32_t *keyLength)
{
    const QByteArray name = container.toLocal8Bit();
    Log(QStringLiteral("container_get_pubkey begin %1=%2").arg(QLatin1String(beginWord), container));
    const int32_t rtn =
        ::container_get_pubkey(keyIndex, name.constData(), keySpec, algorithm, bits, keyBlob, keyLength);
    LogEnd("container_get_pubkey", rtn);
    return rtn;
}

int32_t container_get_pubkey(int32_t keyIndex, const QString &container, int32_t keySpec, int32_t *algorithm,
                             int32_t *bits, uint8_t *keyBlob, uint32_t *keyLength)
{
    return GetPubkey("container_id", keyIndex, container, keySpec, algorithm, bits, keyBlob, keyLength);
}

int32_t container_get_prikey(int32_t keyIndex, const QString &container, int32_t keySpec, int32_t *algorithm,
                             int32_t *bits)
{
    const QByteArray name = container.toLocal8Bit();
    Log(QStringLiteral("container_get_prikey begin container_id=%1").arg(container));
    const int32_t rtn = ::container_get_prikey(keyIndex, name.constData(), keySpec, algorithm, bits);
    LogEnd("container_get_prikey", rtn);
    return rtn;
}

int32_t helper_get_cert_info2(const uint8_t *cert, uint32_t length, char16_t subject[257],
                              char16_t issuer[257], int32_t *version, char serial[257], int32_t notBefore[9],
                              int32_t notAfter[9], int32_t *kind)
{
    Log(QStringLiteral("helper_get_cert_info2 begin Name=%1")
            .arg(subject ? FromUtf16(subject, 257) : QString()));
    const int32_t rtn =
        ::helper_get_cert_info2(cert, length, subject, issuer, version, serial, notBefore, notAfter, kind);
    LogEnd("helper_get_cert_info2", rtn);
    return rtn;
}

int32_t InitTokenLibrary(const QString &pkcs11Path, const QString &usbEnumString, const QString &oemId,
                         const QString &appName)
{
    if (usbEnumString.isEmpty())
        return init_pkcs11(pkcs11Path);
    return init_pkcs11_ex(usbEnumString, oemId, appName, pkcs11Path);
}

int32_t FindKeys(int32_t &count)
{
    try {
        uint32_t slotIds[32] = {};
        uint32_t found = 32;
        const int32_t rtn = token_find(slotIds, &found);
        if (rtn != 0 || found == 0) {
            count = 0;
            return NoKeyFound;
        }
        found = std::min<uint32_t>(found, 32);
        int32_t last = 0;
        for (uint32_t i = 0; i < found; ++i)
            last = token_connect(static_cast<int32_t>(i));
        count = static_cast<int32_t>(found);
        return last;
    } catch (const std::exception &) {
        count = 0;
        return ErrorRaised;
    }
}

int32_t LoadContainers(int32_t keyIndex, TKeyInfo &info)
{
    try {
        constexpr uint32_t Capacity = 8192;
        QByteArray buffer(Capacity, '\0');
        uint32_t length = Capacity;
        const int32_t rtn = container_load_all(keyIndex, buffer.data(), &length);
        if (rtn != 0)
            return rtn;
        const QByteArray used = buffer.left(static_cast<qsizetype>(std::min(length, Capacity)));
        int32_t count = 0;
        bool truncated = false;
        std::array<QByteArray, TKeyInfo::MaxContainers> names;
        for (const QByteArray &piece : used.split('\0')) {
            if (piece.isEmpty())
                continue;
            if (count == TKeyInfo::MaxContainers) {
                truncated = true;
                break;
            }
            names[static_cast<size_t>(count++)] = piece;
        }
        info.containerNames = std::move(names);
        info.containerCount = count;
        info.containersTruncated = truncated;
        return 0;
    } catch (const std::exception &) {
        return ErrorRaised;
    }
}

int32_t ReadCertInfo(int32_t keyIndex, const QString &container, int32_t keySpec, TKeyCertInfo &rec)
{
    try {
        rec.certificateLength = TKeyCertInfo::CertificateCapacity;
        int32_t rtn =
            container_get_cert(keyIndex, container, keySpec, rec.certificate, &rec.certificateLength);
        if (rtn != 0)
            return rtn;

        uint8_t keyBuffer[256] = {};
        uint32_t keyLength = sizeof keyBuffer;
        GetPubkey("cont_id", keyIndex, container, keySpec, &rec.keyAlgorithm, &rec.keyBits, keyBuffer,
                  &keyLength);

        char16_t subject[257] = {};
        char16_t issuer[257] = {};
        char serial[257] = {};
        int32_t version = 0;
        int32_t notBefore[9] = {};
        int32_t notAfter[9] = {};
        int32_t kind = 0;
        rtn = helper_get_cert_info2(rec.certificate, rec.certificateLength, subject, issuer, &version, serial,
                                    notBefore, notAfter, &kind);
        if (rtn != 0)
            return rtn;

        rec.subjectName = FromUtf16(subject, 257);
        rec.issuerName = FromUtf16(issuer, 257);
        rec.version = version;
        rec.serialNumber = QByteArray(serial, static_cast<qsizetype>(strnlen(serial, sizeof serial)));
        rec.notBeforeText = FormatDate(notBefore);
        rec.notAfterText = FormatDate(notAfter);
        std::copy_n(notBefore, 3, rec.notBefore);
        std::copy_n(notAfter, 3, rec.notAfter);
        rec.kind = kind;
        return 0;
    } catch (const std::exception &) {
        return ErrorRaised;
    }
}

} // namespace TokenGateway
