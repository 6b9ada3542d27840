// Gateway operations: log, call, log. PINs never reach the log.
#include "common/gateway/TokenGateway.h"

#include "SharedLibrary.h"
#include "common/config/OpLog.h"
#include "common/gateway/LoggedCall.h"
#include "common/gateway/ModuleWaits.h"
#include "common/gateway/SecurePin.h"
#include "vantor/vantor.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <exception>

namespace TokenGateway {
namespace {

// A fixed text, so a log line does not even show how long the PIN is.
constexpr const char *MaskedPin = "****";

// Reads up to the first zero but never beyond capacity, so an array filled to the last unit
// without a terminator is still read within its bounds. With a capacity of 257, such an array
// gives 257 units.
QString FromUtf16(const char16_t *text, int capacity)
{
    int n = 0;
    while (n < capacity && text[n] != 0)
        ++n;
    return QString::fromUtf16(text, n);
}

// Uses only the first three numbers, as year, month and day, and prints them without any offset:
// 2025, 3, 7 gives "2025-03-07".
QString FormatDate(const int32_t date[9])
{
    return QString::asprintf("%.4d-%.2d-%.2d", date[0], date[1], date[2]);
}

// Why init_pkcs11 failed with rtn, in words.
QString InitFailureCause(const QString &modulePath, int32_t rtn)
{
    switch (rtn) {
    case VANTOR_E_LOAD_MODULE: {
        // The load error alone does not say what went wrong, so the file is probed again: first
        // for a problem with loading it, then for the missing entry point. If both are fine, the
        // entry point was there but delivered no function list.
        const TLibraryProbe probe = ProbeLibrary(modulePath, "C_GetFunctionList");
        if (!probe.problem.isEmpty())
            return probe.problem;
        if (!probe.exportsSymbol)
            return QStringLiteral("not a PKCS#11 module: no C_GetFunctionList");
        return QStringLiteral("not a PKCS#11 module: C_GetFunctionList gave no function list");
    }
    case VANTOR_E_ALREADY_INITIALISED:
        return QStringLiteral("the token library is already initialised");
    case VANTOR_E_BAD_ARGUMENT:
        return QStringLiteral("not a usable module path");
    default:
        // Codes from 0x56000000 to 0x560000FF are the token library's own; any other is shown as
        // the result of C_Initialize. So 0x56000012 is worded as a library failure, and 0x00000005
        // as a C_Initialize result. The cast to unsigned keeps the mask and the hexadecimal output
        // free of sign trouble.
        if ((static_cast<uint32_t>(rtn) & 0xFFFFFF00u) == 0x56000000u)
            return QString::asprintf("the token library failed (0x%08X)", static_cast<uint32_t>(rtn));
        return QString::asprintf("C_Initialize returned 0x%08X", static_cast<uint32_t>(rtn));
    }
}

// What to do about a PKCS#11 module that is not there. The default APPInfo.ini names the simulated
// key's module, which comes in a package of its own that may not be installed.
QString MissingModuleAdvice(const QString &modulePath)
{
    // Section -1 is the part after the last slash, so the directory of the module does not matter
    // for the match.
    const QString name = modulePath.section(QLatin1Char('/'), -1);
    if (name.startsWith(QLatin1String("libsimtoken-")))
        return QStringLiteral("the simulated key's library, provided by the package tokendesk-simtoken: "
                              "install that package, or set PKCS11Lib in APPInfo.ini to the key maker's "
                              "PKCS#11 module");
    return QStringLiteral("set PKCS11Lib in APPInfo.ini to the key maker's PKCS#11 module");
}

} // namespace

int32_t init_pkcs11(const QString &modulePath)
{
    // The temporary from toLocal8Bit lives until the end of the full call expression, so its
    // pointer stays valid throughout the library call.
    return LoggedCall("init_pkcs11", QStringLiteral("pName=%1").arg(modulePath),
                      [&] { return ::init_pkcs11(modulePath.toLocal8Bit().constData()); });
}

// The path comes last here although InitTokenLibrary takes it first; all four are strings, so a
// mix-up would compile.
int32_t init_pkcs11_ex(const QString &usbEnumString, const QString &oemId, const QString &appName,
                       const QString &modulePath)
{
    return ::init_pkcs11_ex(usbEnumString.toLocal8Bit().constData(), oemId.toLocal8Bit().constData(),
                            appName.toLocal8Bit().constData(), modulePath.toLocal8Bit().constData());
}

int32_t uninit_pkcs11()
{
    return LoggedCall("uninit_pkcs11", QString(), [] { return ::uninit_pkcs11(); });
}

// count goes in as the room in slotIds and comes out as the number found. The caller must set it,
// and the logged 32 is the array's size, not that value.
int32_t token_find(uint32_t slotIds[32], uint32_t *count)
{
    return LoggedCall("token_find", QStringLiteral("kn=%1").arg(32),
                      [&] { return ::token_find(slotIds, count); });
}

int32_t token_connect(int32_t keyIndex)
{
    return LoggedCall("token_connect", QStringLiteral("keyindex=%1").arg(keyIndex),
                      [&] { return ::token_connect(keyIndex); });
}

int32_t token_get_info_ex(int32_t keyIndex, TKeyInfo &info)
{
    // The try block also covers building the log text. A caller gets ErrorRaised rather than an
    // exception, and should not rely on info after a nonzero result.
    try {
        return LoggedCall("token_get_info_ex", QStringLiteral("KID=%1").arg(keyIndex), [&] {
            return ::token_get_info_ex(keyIndex, info.serialNumber, info.label, info.manufacturer, info.model,
                                       &info.maxPinLength, &info.minPinLength, &info.maxSoPinLength,
                                       &info.minSoPinLength, &info.totalStorage, &info.freeStorage,
                                       &info.hardwareVersion, &info.firmwareVersion, &info.initialised,
                                       &info.extra);
        });
    } catch (const std::exception &) {
        return ErrorRaised;
    }
}

int32_t token_get_pin_state(int32_t keyIndex, int32_t pinType, TKeyPinState &state)
{
    // Cleared before the call, so a failed query leaves the default values and not the retries or
    // lock flag of an earlier key.
    state = TKeyPinState{};
    return LoggedCall("token_get_pin_state", QStringLiteral("KID=%1").arg(keyIndex), [&] {
        return ::token_get_pin_state(keyIndex, pinType, &state.remainingRetries, &state.maxRetries,
                                     &state.reserved1, &state.reserved2, &state.locked, &state.defaultPin);
    });
}

// The PIN's bytes go to the library as they are held: UTF-8, the 8-bit text of this system.
int32_t token_login(int32_t keyIndex, const SecurePin &pin, int32_t &remaining)
{
    // Data() is zero-terminated even for an empty PIN, which goes to the library as an empty
    // string. The log text is built from the mask, never from pin.
    return LoggedCall("token_login", QStringLiteral("UPIN=%1").arg(QLatin1String(MaskedPin)),
                      [&] { return ::token_login(keyIndex, pin.Data(), &remaining); });
}

int32_t token_logout(int32_t keyIndex)
{
    return LoggedCall("token_logout", QStringLiteral("KID=%1").arg(keyIndex),
                      [&] { return ::token_logout(keyIndex); });
}

int32_t token_change_upin(int32_t keyIndex, const SecurePin &oldPin, const SecurePin &newPin)
{
    // The log line mentions only the new PIN, and that masked; the library takes the old PIN
    // first.
    return LoggedCall("token_change_upin", QStringLiteral("newUPIN=%1").arg(QLatin1String(MaskedPin)),
                      [&] { return ::token_change_upin(keyIndex, oldPin.Data(), newPin.Data()); });
}

int32_t token_set_label(int32_t keyIndex, const QString &label)
{
    // Cut at a character boundary so that the 64-byte buffer keeps its terminating zero.
    QString text = label;
    QByteArray utf8 = text.toUtf8();
    // Dropping whole characters and encoding again avoids cutting a UTF-8 sequence in half. A
    // label of 62 ASCII letters and one "é" has 64 bytes; removing the "é" leaves 62. A character
    // stored as a surrogate pair loses both units at once, since half a pair is not valid text.
    while (utf8.size() > 63) {
        text.chop(text.size() >= 2 && text.at(text.size() - 1).isLowSurrogate() ? 2 : 1);
        utf8 = text.toUtf8();
    }
    char buffer[64] = {};
    // At most 63 bytes are copied into the zeroed buffer, so its last byte stays zero. The log
    // line below carries the label uncut.
    std::memcpy(buffer, utf8.constData(), static_cast<size_t>(utf8.size()));
    return LoggedCall("token_set_label", QStringLiteral("KeyName=%1").arg(label),
                      [&] { return ::token_set_label(keyIndex, buffer); });
}

// Translates the index used throughout this gateway into the slot number the library knows the key
// by.
int32_t token_get_slot_id(int32_t keyIndex, uint64_t &slotId)
{
    return LoggedCall("token_get_slot_id", QStringLiteral("KID=%1").arg(keyIndex),
                      [&] { return ::token_get_slot_id(keyIndex, &slotId); });
}

int32_t token_reload_all_objects(int32_t keyIndex)
{
    return LoggedCall("token_reload_all_objects", QStringLiteral("slot_id=%1").arg(keyIndex),
                      [&] { return ::token_reload_all_objects(keyIndex); });
}

int32_t container_load_all(int32_t keyIndex, char *names, uint32_t *length)
{
    // length holds the buffer's size on entry; the check for null protects only the log text, and
    // the pointer is passed on as it is.
    return LoggedCall("container_load_all", QStringLiteral("buff_len=%1").arg(length ? *length : 0),
                      [&] { return ::container_load_all(keyIndex, names, length); });
}

int32_t container_get_cert(int32_t keyIndex, const QString &container, int32_t keySpec, uint8_t *cert,
                           uint32_t *length)
{
    // Converted once outside the lambda, so that the bytes outlive the library call that reads
    // them.
    const QByteArray name = container.toLocal8Bit();
    return LoggedCall("container_get_cert", QStringLiteral("cont_id=%1").arg(container), [&] {
        return ::container_get_cert(keyIndex, name.constData(), keySpec, cert, length);
    });
}

// The shared body of the two public key reads, which differ only in the word that starts the log
// line: "container_id" for the public wrapper and "cont_id" for ReadCertInfo. keyLength is the
// capacity of keyBlob on entry.
static int32_t GetPubkey(const char *beginWord, int32_t keyIndex, const QString &container, int32_t keySpec,
                         int32_t *algorithm, int32_t *bits, uint8_t *keyBlob, uint32_t *keyLength)
{
    const QByteArray name = container.toLocal8Bit();
    return LoggedCall("container_get_pubkey", QLatin1String(beginWord) + QLatin1Char('=') + container, [&] {
        return ::container_get_pubkey(keyIndex, name.constData(), keySpec, algorithm, bits, keyBlob,
                                      keyLength);
    });
}

int32_t container_get_pubkey(int32_t keyIndex, const QString &container, int32_t keySpec, int32_t *algorithm,
                             int32_t *bits, uint8_t *keyBlob, uint32_t *keyLength)
{
    return GetPubkey("container_id", keyIndex, container, keySpec, algorithm, bits, keyBlob, keyLength);
}

// Gives only the algorithm and size of the private key; there is no buffer through which key
// material could come back.
int32_t container_get_prikey(int32_t keyIndex, const QString &container, int32_t keySpec, int32_t *algorithm,
                             int32_t *bits)
{
    const QByteArray name = container.toLocal8Bit();
    return LoggedCall("container_get_prikey", QStringLiteral("container_id=%1").arg(container), [&] {
        return ::container_get_prikey(keyIndex, name.constData(), keySpec, algorithm, bits);
    });
}

int32_t helper_get_cert_info2(const uint8_t *cert, uint32_t length, char16_t subject[257],
                              char16_t issuer[257], int32_t *version, char serial[257], int32_t notBefore[9],
                              int32_t notAfter[9], int32_t *kind)
{
    // The log text is built before the library runs, so it shows what subject held on entry. The
    // caller must therefore pass a subject array that is already initialised, or null.
    return LoggedCall("helper_get_cert_info2",
                      QStringLiteral("Name=%1").arg(subject ? FromUtf16(subject, 257) : QString()), [&] {
                          return ::helper_get_cert_info2(cert, length, subject, issuer, version, serial,
                                                         notBefore, notAfter, kind);
                      });
}

int32_t InitTokenLibrary(const QString &pkcs11Path, const QString &usbEnumString, const QString &oemId,
                         const QString &appName)
{
    // The caller shows one message for every failure; the cause goes to standard error and the
    // operation log. A path that is no regular file never reaches the loader: a FIFO would
    // block it for good.
    if (pkcs11Path.isEmpty()) {
        ReportProblem(QStringLiteral("PKCS11Lib: no PKCS#11 module named in APPInfo.ini"));
        return VANTOR_E_BAD_ARGUMENT;
    }
    // The problem text is empty for a usable file. Advice on installing or configuring a module is
    // added only when nothing exists at the path, which includes a link whose target is gone;
    // another problem, such as a directory, is reported by itself.
    if (QString problem = LibraryFileProblem(pkcs11Path); !problem.isEmpty()) {
        if (!QFileInfo::exists(pkcs11Path))
            problem += QStringLiteral(" (%1)").arg(MissingModuleAdvice(pkcs11Path));
        ReportProblem(QStringLiteral("PKCS11Lib %1: %2").arg(pkcs11Path, problem));
        return VANTOR_E_LOAD_MODULE;
    }
    // Installed before either init call, and not reached when the path was refused above.
    InstallModuleWaits();
    // An empty usbEnumString selects the plain start, in which oemId and appName play no part.
    const int32_t rtn = usbEnumString.isEmpty() ? init_pkcs11(pkcs11Path)
                                                : init_pkcs11_ex(usbEnumString, oemId, appName, pkcs11Path);
    if (rtn != 0)
        ReportProblem(QStringLiteral("PKCS11Lib %1: %2").arg(pkcs11Path, InitFailureCause(pkcs11Path, rtn)));
    // The library's own code is returned even after the report, so callers can still tell the
    // failures apart.
    return rtn;
}

int32_t FindKeys(int32_t &count)
{
    try {
        uint32_t slotIds[32] = {};
        // Tells the library how many slots the array can take; the call replaces it with the
        // number found.
        uint32_t found = 32;
        const int32_t rtn = token_find(slotIds, &found);
        // A failed search and a search without keys look the same to the caller: count 0 and
        // NoKeyFound.
        if (rtn != 0 || found == 0) {
            count = 0;
            return NoKeyFound;
        }
        // Bounds the loop and the reported count by the array's size, so a reported 40 is treated
        // as 32.
        found = std::min<uint32_t>(found, 32);
        int32_t last = 0;
        // Connects by position, not by slot number, and goes on after a failure. The returned
        // result is that of the last position, and count tells the keys found, not the keys
        // connected.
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
        // The library reports the used length, which is capped at the buffer's size before it is
        // trusted as a length.
        const QByteArray used = buffer.left(static_cast<qsizetype>(std::min(length, Capacity)));
        int32_t count = 0;
        bool truncated = false;
        std::array<QByteArray, TKeyInfo::MaxContainers> names;
        for (const QByteArray &piece : used.split('\0')) {
            // The names lie one after another, each ended by a zero, so the end of the list yields
            // empty pieces. "A", zero, "B", zero, zero splits into A, B and two empty pieces, and
            // two names remain.
            if (piece.isEmpty())
                continue;
            // Tested only once a further name has turned up, so a key with exactly MaxContainers
            // names is not marked as truncated.
            if (count == TKeyInfo::MaxContainers) {
                truncated = true;
                break;
            }
            names[static_cast<size_t>(count++)] = piece;
        }
        // Filled in a local array and handed over at the end, so an early return or an exception
        // while reading leaves info as it was.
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
        // Must be set before the call: it is the room in rec.certificate going in and the real
        // length coming out, which the decoding below depends on.
        rec.certificateLength = TKeyCertInfo::CertificateCapacity;
        int32_t rtn =
            container_get_cert(keyIndex, container, keySpec, rec.certificate, &rec.certificateLength);
        if (rtn != 0)
            return rtn;

        uint8_t keyBuffer[256] = {};
        uint32_t keyLength = sizeof keyBuffer;
        // Only the algorithm and size are kept; the key bytes end with the local buffer. The
        // result is not tested, so a certificate can be shown even if its public key query fails.
        GetPubkey("cont_id", keyIndex, container, keySpec, &rec.keyAlgorithm, &rec.keyBits, keyBuffer,
                  &keyLength);

        // All outputs start zeroed, which gives the log text of helper_get_cert_info2 an empty
        // name to read and the text conversions a defined end.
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
        // strnlen stops at the array's end, so a serial number without a terminator is still read
        // within its 257 bytes.
        rec.serialNumber = QByteArray(serial, static_cast<qsizetype>(strnlen(serial, sizeof serial)));
        rec.notBeforeText = FormatDate(notBefore);
        rec.notAfterText = FormatDate(notAfter);
        // rec keeps just year, month and day; the remaining six numbers of each date are dropped.
        std::copy_n(notBefore, 3, rec.notBefore);
        std::copy_n(notAfter, 3, rec.notAfter);
        rec.kind = kind;
        return 0;
    } catch (const std::exception &) {
        return ErrorRaised;
    }
}

} // namespace TokenGateway
