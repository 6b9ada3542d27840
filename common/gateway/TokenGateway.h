// The token gateway: the programs' only way to the token library. Each operation writes its begin
// line to the operation log right before the library call and its end line right after it, and
// returns the library's result unchanged; the composite operations turn the library's buffers into
// the records below.
#pragma once

#include "common/gateway/SecurePin.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

// Key information record, one per key.
struct TKeyInfo
{
    static constexpr int MaxContainers = 65;

    char serialNumber[33] = {};
    char label[129] = {}; // UTF-8
    char manufacturer[65] = {};
    char model[65] = {};
    int32_t maxPinLength = 0;
    int32_t minPinLength = 0;
    int32_t maxSoPinLength = 0;
    int32_t minSoPinLength = 0;
    int32_t totalStorage = 0;
    int32_t freeStorage = 0;
    int32_t hardwareVersion = 0; // major << 8 | minor
    int32_t firmwareVersion = 0;
    int32_t initialised = 0;
    int32_t containerCount = 0;
    std::array<QByteArray, MaxContainers> containerNames; // 8-bit names, library order
    bool containersTruncated = false;                     // the key had more than MaxContainers containers
    int32_t extra = 0;
};

// PIN state record; zeroed before every query.
struct TKeyPinState
{
    int32_t remainingRetries = 0;
    int32_t maxRetries = 0;
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
    int32_t locked = 0;     // 1: the PIN is locked
    int32_t defaultPin = 0; // nonzero while the PIN still has its initial value
};

// Certificate information record filled by ReadCertInfo.
struct TKeyCertInfo
{
    static constexpr uint32_t CertificateCapacity = 16384;

    uint8_t certificate[CertificateCapacity] = {};
    uint32_t certificateLength = 0;
    QString subjectName;
    QString issuerName;
    int32_t version = 0;
    QByteArray serialNumber;
    QString notBeforeText; // yyyy-mm-dd
    QString notAfterText;
    int32_t notBefore[9] = {};
    int32_t notAfter[9] = {};
    int32_t keyAlgorithm = 0; // 0 RSA, 3 ECC
    int32_t keyBits = 0;
    int32_t kind = 0; // 0 end entity, 1 root, 2 intermediate
};

// Key spec, certificate kind and key algorithm codes.
enum : int32_t
{
    KeySpecExchange = 1,
    KeySpecSignature = 2,
};
enum : int32_t
{
    CertKindEndEntity = 0,
    CertKindRoot = 1,
    CertKindIntermediate = 2,
};
enum : int32_t
{
    KeyAlgorithmRSA = 0,
    KeyAlgorithmECC = 3,
};

namespace TokenGateway {

// Result of an error raised inside a composite operation.
constexpr int32_t ErrorRaised = 100;
// FindKeys result when no key is present.
constexpr int32_t NoKeyFound = 1;

int32_t init_pkcs11(const QString &modulePath);
int32_t init_pkcs11_ex(const QString &usbEnumString, const QString &oemId, const QString &appName,
                       const QString &modulePath); // not logged
int32_t uninit_pkcs11();
int32_t token_find(uint32_t slotIds[32], uint32_t *count);
int32_t token_connect(int32_t keyIndex);
// The module's slot identifier of the key (NSS's per-slot module settings name it).
int32_t token_get_slot_id(int32_t keyIndex, uint64_t &slotId);
// Fills the library-provided fields of info in order; 100 when an error is raised inside.
int32_t token_get_info_ex(int32_t keyIndex, TKeyInfo &info);
// Zeroes state, then fills it. pinType: 1 user PIN, 0 SO PIN.
int32_t token_get_pin_state(int32_t keyIndex, int32_t pinType, TKeyPinState &state);
int32_t token_login(int32_t keyIndex, const SecurePin &pin, int32_t &remaining);
int32_t token_logout(int32_t keyIndex);
int32_t token_change_upin(int32_t keyIndex, const SecurePin &oldPin, const SecurePin &newPin);
// The label goes as UTF-8 into a zeroed 64-byte buffer (longer labels are cut at a character
// boundary so the buffer keeps its terminating zero).
int32_t token_set_label(int32_t keyIndex, const QString &label);
int32_t token_reload_all_objects(int32_t keyIndex);
int32_t container_load_all(int32_t keyIndex, char *names, uint32_t *length);
int32_t container_get_cert(int32_t keyIndex, const QString &container, int32_t keySpec, uint8_t *cert,
                           uint32_t *length);
int32_t container_get_pubkey(int32_t keyIndex, const QString &container, int32_t keySpec, int32_t *algorithm,
                             int32_t *bits, uint8_t *keyBlob, uint32_t *keyLength);
int32_t container_get_prikey(int32_t keyIndex, const QString &container, int32_t keySpec, int32_t *algorithm,
                             int32_t *bits);
int32_t helper_get_cert_info2(const uint8_t *cert, uint32_t length, char16_t subject[257],
                              char16_t issuer[257], int32_t *version, char serial[257], int32_t notBefore[9],
                              int32_t notAfter[9], int32_t *kind);

// Initialises the library: init_pkcs11 (logged) when usbEnumString is empty, else init_pkcs11_ex.
// A module path that is empty or names no regular file is refused without calling the library.
// On failure the cause (path and reason) goes to standard error and the operation log.
int32_t InitTokenLibrary(const QString &pkcs11Path, const QString &usbEnumString, const QString &oemId,
                         const QString &appName);
// Searches and connects the keys. 0 or the last connect's result with count = keys found;
// 1 and count 0 when there is none; 100 and count 0 when an error is raised inside.
int32_t FindKeys(int32_t &count);
// Fills info.containerCount and info.containerNames (at most 65; containersTruncated says that
// more were dropped). A failing library call leaves info unchanged.
int32_t LoadContainers(int32_t keyIndex, TKeyInfo &info);
// Certificate, public key algorithm/bits and parsed certificate fields in one record.
int32_t ReadCertInfo(int32_t keyIndex, const QString &container, int32_t keySpec, TKeyCertInfo &rec);

} // namespace TokenGateway
