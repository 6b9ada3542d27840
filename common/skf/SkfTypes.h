// The SKF interface's types as GM/T 0016 defines them: 32-bit ULONG and BOOL, pointer-sized
// handles, and the packed device information structure.
#pragma once

#include <cstddef>
#include <cstdint>

using ULONG = std::uint32_t;
using BYTE = std::uint8_t;
using SKF_BOOL = std::int32_t;
using HANDLE = void *;
using DEVHANDLE = HANDLE;
using HAPPLICATION = HANDLE;

#pragma pack(push, 1)
struct SKF_VERSION
{
    BYTE major;
    BYTE minor;
};

struct SKF_DEVINFO
{
    SKF_VERSION Version;
    char Manufacturer[64];
    char Issuer[64];
    char Label[32];
    char SerialNumber[32];
    SKF_VERSION HWVersion;
    SKF_VERSION FirmwareVersion;
    ULONG AlgSymCap;
    ULONG AlgAsymCap;
    ULONG AlgHashCap;
    ULONG DevAuthAlgId;
    ULONG TotalSpace;
    ULONG FreeSpace;
    ULONG MaxECCBufferSize;
    ULONG MaxBufferSize;
    BYTE Reserved[64];
};
#pragma pack(pop)

static_assert(offsetof(SKF_DEVINFO, SerialNumber) == 162);

// Statuses the callers test.
inline constexpr ULONG SAR_OK = 0;
inline constexpr ULONG SAR_INVALIDPARAMERR = 0x0A000006;
inline constexpr ULONG SAR_PIN_LOCKED = 0x0A000025;
inline constexpr ULONG SAR_USER_NOT_LOGGED_IN = 0x0A00002D;
inline constexpr ULONG SAR_APPLICATION_NOT_EXISTS = 0x0A00002E; // shown as "fingerprints not initialised"
inline constexpr ULONG SAR_FINGER_NOT_BOUND = 0x0B000035;
inline constexpr ULONG SAR_FINGER_IN_PROGRESS = 0x0B000039;
inline constexpr ULONG SAR_FINGER_CAPTURE_FAILED = 0x0B000040;
inline constexpr ULONG SAR_FINGER_ALREADY_ENROLLED = 0x0C000001;
inline constexpr ULONG SAR_FINGER_NOT_ENROLLED = 0x0C000002;
// Returned by the binding itself: the library or the entry point is missing.
inline constexpr ULONG SKF_ENTRY_MISSING = 0x0EEEEEEE;
// Returned by SkfEnumDevices when the library lists no device.
inline constexpr ULONG SKF_NO_DEVICE = 100;

// Entry points as the binding calls them.
extern "C" {
using SKF_EnumDev_t = ULONG (*)(SKF_BOOL present, char *nameList, ULONG *size);
using SKF_ConnectDev_t = ULONG (*)(const char *name, DEVHANDLE *device);
using SKF_GetDevInfo_t = ULONG (*)(DEVHANDLE device, SKF_DEVINFO *info);
using SKF_EnumApplication_t = ULONG (*)(DEVHANDLE device, char *nameList, ULONG *size);
using SKF_OpenApplication_t = ULONG (*)(DEVHANDLE device, const char *name, HAPPLICATION *application);
using SKF_VerifyPIN_t = ULONG (*)(HAPPLICATION application, ULONG pinType, const char *pin,
                                  ULONG *retryCount);
using SKF_ClearSecureState_t = ULONG (*)(HAPPLICATION application);
using SKF_SetFingerMode_t = ULONG (*)(DEVHANDLE device, ULONG capturesPerFinger);
using SKF_EnrollFingerInit_t = ULONG (*)(HAPPLICATION application, ULONG userType, ULONG finger);
using SKF_EnrollFinger_t = ULONG (*)(HAPPLICATION application, ULONG userType, ULONG finger, ULONG *captures);
using SKF_VerifyFingerInit_t = ULONG (*)(HAPPLICATION application, ULONG userType);
using SKF_TestFinger_t = ULONG (*)(HAPPLICATION application, ULONG userType, ULONG *finger);
using SKF_DeleteFinger_t = ULONG (*)(HAPPLICATION application, ULONG userType, ULONG finger);
using SKF_GetFingerInfo_t = ULONG (*)(HAPPLICATION application, ULONG userType, ULONG *counter1,
                                      ULONG *counter2, ULONG *counter3, ULONG *retriesLeft, BYTE *list,
                                      ULONG *listLength);
using SKF_UnblockFinger_t = ULONG (*)(HAPPLICATION application, ULONG userType);
using MKF_GetDeviceCaps_t = ULONG (*)(DEVHANDLE device, BYTE *workBuffer, ULONG *unused, ULONG *capability);
using SKF_GenRemoteUnblockRequest_t = ULONG (*)(HAPPLICATION application, BYTE *request, ULONG requestLength);
using SKF_RemoteUnblockPIN_t = ULONG (*)(HAPPLICATION application, const BYTE *response, ULONG responseLength,
                                         ULONG *retryCount);
}
