// The SKF interface as the binding uses it: the standard's types and status values from
// "skf/skf.h", the binding's own results, and the entry points' pointer types.
#pragma once

#include "skf/skf.h"

// Returned by the binding itself: the library or the entry point is missing.
inline constexpr ULONG SKF_ENTRY_MISSING = 0x0EEEEEEE;
// Returned by SkfEnumDevices when the library lists no device.
inline constexpr ULONG SKF_NO_DEVICE = 100;

// Entry points as the binding calls them.
extern "C" {
using SKF_EnumDev_t = ULONG (*)(BOOL present, char *nameList, ULONG *size);
using SKF_ConnectDev_t = ULONG (*)(const char *name, DEVHANDLE *device);
using SKF_GetDevInfo_t = ULONG (*)(DEVHANDLE device, DEVINFO *info);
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
