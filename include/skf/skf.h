/* The SKF smart-token interface (GM/T 0016-2012): the standard's basic types, the packed device
 * information structure, its status values, the device, application and PIN functions, and the
 * token maker's fingerprint, capability and remote-unblock functions. The notes on the functions
 * say how the simulated key's SKF library libsimtoken-skf.so answers them.
 *
 * Types follow the standard on every platform: ULONG and BOOL are 32 bits wide, handles are
 * pointer-sized. Text arguments are NUL-terminated 8-bit strings. Name lists are multi-strings:
 * each name ends with a NUL and the list with one more NUL. */
#ifndef SKF_SKF_H
#define SKF_SKF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- basic types ---- */
typedef uint8_t BYTE;
typedef char CHAR;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t BOOL;
typedef CHAR *LPSTR;
typedef void *HANDLE;
typedef HANDLE DEVHANDLE;
typedef HANDLE HAPPLICATION;
typedef HANDLE HCONTAINER;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Calling convention of the entry points (empty on Linux) and their export. */
#ifndef DEVAPI
#define DEVAPI
#endif
#if defined(__GNUC__)
#define SKF_API __attribute__((visibility("default")))
#else
#define SKF_API
#endif

/* ---- structures (byte-packed, as the standard lays them out) ---- */
#pragma pack(push, 1)
typedef struct Struct_Version
{
    BYTE major;
    BYTE minor;
} VERSION;

typedef struct Struct_DEVINFO
{
    VERSION Version;
    CHAR Manufacturer[64];
    CHAR Issuer[64];
    CHAR Label[32];
    CHAR SerialNumber[32];
    VERSION HWVersion;
    VERSION FirmwareVersion;
    ULONG AlgSymCap;
    ULONG AlgAsymCap;
    ULONG AlgHashCap;
    ULONG DevAuthAlgId;
    ULONG TotalSpace;
    ULONG FreeSpace;
    ULONG MaxECCBufferSize;
    ULONG MaxBufferSize;
    BYTE Reserved[64];
} DEVINFO, *PDEVINFO;
#pragma pack(pop)

#ifdef __cplusplus
#define SKF_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define SKF_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
SKF_STATIC_ASSERT(sizeof(ULONG) == 4 && sizeof(BOOL) == 4, "ULONG and BOOL are 32 bits");
SKF_STATIC_ASSERT(sizeof(HANDLE) == sizeof(void *), "handles are pointer-sized");
SKF_STATIC_ASSERT(offsetof(DEVINFO, Label) == 130, "DEVINFO.Label at offset 130");
SKF_STATIC_ASSERT(offsetof(DEVINFO, SerialNumber) == 162, "DEVINFO.SerialNumber at offset 162");
SKF_STATIC_ASSERT(offsetof(DEVINFO, HWVersion) == 194, "DEVINFO.HWVersion at offset 194");
SKF_STATIC_ASSERT(offsetof(DEVINFO, TotalSpace) == 214, "DEVINFO.TotalSpace at offset 214");
SKF_STATIC_ASSERT(sizeof(DEVINFO) == 294, "DEVINFO is 294 bytes");

/* ---- constants ---- */
#define ADMIN_TYPE 0 /* PIN or fingerprint user type: administrator */
#define USER_TYPE 1  /* PIN or fingerprint user type: user */

#define DEV_ABSENT_STATE 0x00000000
#define DEV_PRESENT_STATE 0x00000001
#define DEV_UNKNOW_STATE 0x00000002

/* Capability codes of MKF_GetDeviceCaps. */
#define MKF_CAP_PLAIN 1
#define MKF_CAP_FINGERPRINT 2
#define MKF_CAP_FINGER_VEIN 5

/* Size of a remote-unblock request and of its response. */
#define SKF_UNBLOCK_REQUEST_LEN 8
#define SKF_UNBLOCK_RESPONSE_LEN 16

/* ---- status values of the standard ---- */
#define SAR_OK 0x00000000
#define SAR_FAIL 0x0A000001
#define SAR_UNKNOWNERR 0x0A000002
#define SAR_NOTSUPPORTYETERR 0x0A000003
#define SAR_FILEERR 0x0A000004
#define SAR_INVALIDHANDLEERR 0x0A000005
#define SAR_INVALIDPARAMERR 0x0A000006
#define SAR_READFILEERR 0x0A000007
#define SAR_WRITEFILEERR 0x0A000008
#define SAR_NAMELENERR 0x0A000009
#define SAR_KEYUSAGEERR 0x0A00000A
#define SAR_MODULUSLENERR 0x0A00000B
#define SAR_NOTINITIALIZEERR 0x0A00000C
#define SAR_OBJERR 0x0A00000D
#define SAR_MEMORYERR 0x0A00000E
#define SAR_TIMEOUTERR 0x0A00000F
#define SAR_INDATALENERR 0x0A000010
#define SAR_INDATAERR 0x0A000011
#define SAR_GENRANDERR 0x0A000012
#define SAR_HASHOBJERR 0x0A000013
#define SAR_HASHERR 0x0A000014
#define SAR_GENRSAKEYERR 0x0A000015
#define SAR_RSAMODULUSLENERR 0x0A000016
#define SAR_CSPIMPRTPUBKEYERR 0x0A000017
#define SAR_RSAENCERR 0x0A000018
#define SAR_RSADECERR 0x0A000019
#define SAR_HASHNOTEQUALERR 0x0A00001A
#define SAR_KEYNOTFOUNTERR 0x0A00001B
#define SAR_CERTNOTFOUNTERR 0x0A00001C
#define SAR_NOTEXPORTERR 0x0A00001D
#define SAR_DECRYPTPADERR 0x0A00001E
#define SAR_MACLENERR 0x0A00001F
#define SAR_BUFFER_TOO_SMALL 0x0A000020
#define SAR_KEYINFOTYPEERR 0x0A000021
#define SAR_NOT_EVENTERR 0x0A000022
#define SAR_DEVICE_REMOVED 0x0A000023
#define SAR_PIN_INCORRECT 0x0A000024
#define SAR_PIN_LOCKED 0x0A000025
#define SAR_PIN_INVALID 0x0A000026
#define SAR_PIN_LEN_RANGE 0x0A000027
#define SAR_USER_ALREADY_LOGGED_IN 0x0A000028
#define SAR_USER_PIN_NOT_INITIALIZED 0x0A000029
#define SAR_USER_TYPE_INVALID 0x0A00002A
#define SAR_APPLICATION_NAME_INVALID 0x0A00002B
#define SAR_APPLICATION_EXISTS 0x0A00002C
#define SAR_USER_NOT_LOGGED_IN 0x0A00002D
#define SAR_APPLICATION_NOT_EXISTS 0x0A00002E
#define SAR_FILE_ALREADY_EXIST 0x0A00002F
#define SAR_NO_ROOM 0x0A000030
#define SAR_FILE_NOT_EXIST 0x0A000031
#define SAR_REACH_MAX_CONTAINER_COUNT 0x0A000032

/* ---- status values of the maker's fingerprint functions ---- */
#define SAR_FINGER_NOT_BOUND 0x0B000035      /* finger not bound to a certificate */
#define SAR_FINGER_IN_PROGRESS 0x0B000039    /* waiting for the sensor: call again */
#define SAR_FINGER_CAPTURE_FAILED 0x0B000040 /* capture or comparison failed */
#define SAR_FINGER_ALREADY_ENROLLED 0x0C000001
#define SAR_FINGER_NOT_ENROLLED 0x0C000002

/* ---- device management ---- */

/* Lists the devices: bPresent TRUE lists the plugged keys, FALSE every key of the store.
 * szNameList NULL asks for the size; *pulSize is the buffer size on input and the list size on
 * output (0 for an empty list). SAR_BUFFER_TOO_SMALL with the size needed. */
SKF_API ULONG DEVAPI SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG *pulSize);
/* Connects a plugged device by the name SKF_EnumDev gave ("SIMKEY <serial>"):
 * SAR_DEVICE_REMOVED when it is not plugged in, SAR_INVALIDPARAMERR for a name of another form.
 * A key whose file is damaged still connects; the calls that read it answer SAR_FILEERR. */
SKF_API ULONG DEVAPI SKF_ConnectDev(LPSTR szName, DEVHANDLE *phDev);
SKF_API ULONG DEVAPI SKF_DisConnectDev(DEVHANDLE hDev);
/* DEV_PRESENT_STATE or DEV_ABSENT_STATE for a device name. */
SKF_API ULONG DEVAPI SKF_GetDevState(LPSTR szDevName, ULONG *pulDevState);
SKF_API ULONG DEVAPI SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO *pDevInfo);

/* ---- applications ---- */

/* Each key holds one application, "SIM APP"; a key that is not initialised holds none. */
SKF_API ULONG DEVAPI SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG *pulSize);
SKF_API ULONG DEVAPI SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION *phApplication);
SKF_API ULONG DEVAPI SKF_CloseApplication(HAPPLICATION hApplication);

/* ---- PINs ----
 * The user and administrator PINs are the key's user and SO PINs, with the retry counters the
 * PKCS#11 module counts against. A successful verification sets the security state of the key
 * in this process until SKF_ClearSecureState, a failed verification or the key's removal. */
SKF_API ULONG DEVAPI SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                                   ULONG *pulRetryCount);
SKF_API ULONG DEVAPI SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                                   ULONG *pulRetryCount);
SKF_API ULONG DEVAPI SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG *pulMaxRetryCount,
                                    ULONG *pulRemainRetryCount, BOOL *pbDefaultPin);
SKF_API ULONG DEVAPI SKF_ClearSecureState(HAPPLICATION hApplication);

/* ---- the maker's fingerprint functions ----
 * Keys with a fingerprint or finger-vein sensor keep the user's fingers 1..10 (user type
 * USER_TYPE only; other types give SAR_USER_TYPE_INVALID). Keys without a sensor answer
 * SAR_NOTSUPPORTYETERR. The sensor is played by `simtoken finger`; the polling calls never
 * block: they answer SAR_FINGER_IN_PROGRESS while nothing was presented and SAR_TIMEOUTERR when
 * nothing came within the sensor time limit ($SIMTOKEN_SENSOR_TIMEOUT_MS, default 30 s). */

/* Captures needed to enrol one finger (1..10), kept by the key. */
SKF_API ULONG DEVAPI SKF_SetFingerMode(DEVHANDLE hDev, ULONG ulTimes);
/* Starts enrolling finger ulFingerId (1..10); needs the user's login. */
SKF_API ULONG DEVAPI SKF_EnrollFingerInit(HAPPLICATION hApplication, ULONG ulUserType, ULONG ulFingerId);
/* Reads one presentation. *pulCount is the number of accepted captures. A presentation of the
 * finger being enrolled, or of any finger that is not enrolled ("unknown"), is a capture; after
 * the captures of the finger mode it is enrolled (SAR_OK). SAR_FINGER_ALREADY_ENROLLED when the
 * finger is enrolled or an enrolled finger was presented; SAR_FINGER_CAPTURE_FAILED for a failed
 * capture or another finger's number. Both end the enrolment. */
SKF_API ULONG DEVAPI SKF_EnrollFinger(HAPPLICATION hApplication, ULONG ulUserType, ULONG ulFingerId,
                                      ULONG *pulCount);
/* Starts a verification: SAR_PIN_LOCKED without fingerprint retries, SAR_FINGER_NOT_ENROLLED
 * without an enrolled finger. No login needed. */
SKF_API ULONG DEVAPI SKF_VerifyFingerInit(HAPPLICATION hApplication, ULONG ulUserType);
/* Reads one presentation: SAR_OK with the number of the enrolled finger presented (retries
 * reset); SAR_FINGER_CAPTURE_FAILED for a failed capture (no retry counted) or a finger that is
 * not enrolled (a retry counted). Ends the verification. */
SKF_API ULONG DEVAPI SKF_TestFinger(HAPPLICATION hApplication, ULONG ulUserType, ULONG *pulFingerId);
/* Deletes an enrolled finger; needs the user's login. */
SKF_API ULONG DEVAPI SKF_DeleteFinger(HAPPLICATION hApplication, ULONG ulUserType, ULONG ulFingerId);
/* Counters: maximum verification retries, enrolled fingers, captures per finger, remaining
 * verification retries. The list holds 10 flags, entry k for finger k+1 (1 enrolled); pbList
 * NULL asks for its length; SAR_BUFFER_TOO_SMALL with the length when *pulListLen is below 10. */
SKF_API ULONG DEVAPI SKF_GetFingerInfo(HAPPLICATION hApplication, ULONG ulUserType, ULONG *pulMaxRetry,
                                       ULONG *pulEnrolled, ULONG *pulCaptures, ULONG *pulRemainRetry,
                                       BYTE *pbList, ULONG *pulListLen);
/* Resets the fingerprint retries; needs the user's login; SAR_PIN_LOCKED when the user PIN is. */
SKF_API ULONG DEVAPI SKF_UnblockFinger(HAPPLICATION hApplication, ULONG ulUserType);

/* ---- capability and remote unblock ---- */

/* *pulCaps: MKF_CAP_PLAIN, MKF_CAP_FINGERPRINT or MKF_CAP_FINGER_VEIN. The work buffer is not
 * used (may be NULL); *pulReserved is set to 0 when given. */
SKF_API ULONG DEVAPI MKF_GetDeviceCaps(DEVHANDLE hDev, BYTE *pbWork, ULONG *pulReserved, ULONG *pulCaps);
/* Writes a fresh 8-byte request (ulLen at least 8) and keeps it as the key's pending request.
 * SAR_PIN_LOCKED when remote unblocking has been refused too often. */
SKF_API ULONG DEVAPI SKF_GenRemoteUnblockRequest(HAPPLICATION hApplication, BYTE *pbRequest, ULONG ulLen);
/* Checks a response to the pending request (used up either way): the first 16 bytes of
 * HMAC-SHA256 of the request under the key's unblock key; zero bytes after those 16 are
 * ignored. SAR_OK unblocks the user PIN and resets its retries (*pulRetryCount = its retries);
 * a wrong response gives SAR_PIN_INCORRECT with the remote-unblock attempts left, SAR_PIN_LOCKED
 * when none is left; SAR_NOTINITIALIZEERR without a pending request. */
SKF_API ULONG DEVAPI SKF_RemoteUnblockPIN(HAPPLICATION hApplication, const BYTE *pbResponse, ULONG ulLen,
                                          ULONG *pulRetryCount);

#ifdef __cplusplus
}
#endif

#endif
