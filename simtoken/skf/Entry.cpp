// The C entry points of libsimtoken-skf.so. Each one forwards to the library core inside a guard,
// so that no exception ever crosses the C boundary.
#include "SkfLibrary.h"

#include <new>

using simtoken::skf::Library;

namespace {

// Runs one forwarded call on the shared Library and turns whatever it throws into an SKF error
// code. Since it is noexcept, an exception that got past the handlers would end the process rather
// than unwind into the C caller.
template <typename F> ULONG guarded(F &&call) noexcept
{
    try {
        // instance() is called inside the try block because the first call constructs the Library,
        // and an exception from that construction must become an error code as well.
        return call(Library::instance());
    } catch (const std::bad_alloc &) {
        // Running out of memory keeps a code of its own, so a caller can tell it from the failures
        // gathered under SAR_UNKNOWNERR below.
        return SAR_MEMORYERR;
    } catch (...) {
        return SAR_UNKNOWNERR;
    }
}

} // namespace

extern "C" {

// The name list follows a two-call pattern: a null szNameList only stores the needed size in
// pulSize, and a second call passes a buffer of that size.
ULONG DEVAPI SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG *pulSize)
{
    // Capturing by reference is enough here and below, because guarded runs the lambda before the
    // entry point returns.
    return guarded([&](Library &l) { return l.enumDev(bPresent, szNameList, pulSize); });
}

ULONG DEVAPI SKF_ConnectDev(LPSTR szName, DEVHANDLE *phDev)
{
    return guarded([&](Library &l) { return l.connectDev(szName, phDev); });
}

ULONG DEVAPI SKF_DisConnectDev(DEVHANDLE hDev)
{
    return guarded([&](Library &l) { return l.disconnectDev(hDev); });
}

ULONG DEVAPI SKF_GetDevState(LPSTR szDevName, ULONG *pulDevState)
{
    return guarded([&](Library &l) { return l.getDevState(szDevName, pulDevState); });
}

ULONG DEVAPI SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO *pDevInfo)
{
    return guarded([&](Library &l) { return l.getDevInfo(hDev, pDevInfo); });
}

ULONG DEVAPI SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG *pulSize)
{
    return guarded([&](Library &l) { return l.enumApplication(hDev, szAppName, pulSize); });
}

ULONG DEVAPI SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION *phApplication)
{
    return guarded([&](Library &l) { return l.openApplication(hDev, szAppName, phApplication); });
}

// Drops the application handle only; the device handle it was opened on stays usable and the login
// state is left as it was.
ULONG DEVAPI SKF_CloseApplication(HAPPLICATION hApplication)
{
    return guarded([&](Library &l) { return l.closeApplication(hApplication); });
}

// pulRetryCount is filled for a rejected PIN too, so a caller can read the remaining attempts
// after an error code from the PIN check.
ULONG DEVAPI SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG *pulRetryCount)
{
    return guarded([&](Library &l) { return l.verifyPin(hApplication, ulPINType, szPIN, pulRetryCount); });
}

ULONG DEVAPI SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                           ULONG *pulRetryCount)
{
    return guarded(
        [&](Library &l) { return l.changePin(hApplication, ulPINType, szOldPin, szNewPin, pulRetryCount); });
}

ULONG DEVAPI SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG *pulMaxRetryCount,
                            ULONG *pulRemainRetryCount, BOOL *pbDefaultPin)
{
    return guarded([&](Library &l) {
        return l.getPinInfo(hApplication, ulPINType, pulMaxRetryCount, pulRemainRetryCount, pbDefaultPin);
    });
}

ULONG DEVAPI SKF_ClearSecureState(HAPPLICATION hApplication)
{
    return guarded([&](Library &l) { return l.clearSecureState(hApplication); });
}

ULONG DEVAPI SKF_SetFingerMode(DEVHANDLE hDev, ULONG ulTimes)
{
    return guarded([&](Library &l) { return l.setFingerMode(hDev, ulTimes); });
}

ULONG DEVAPI SKF_EnrollFingerInit(HAPPLICATION hApplication, ULONG ulUserType, ULONG ulFingerId)
{
    return guarded([&](Library &l) { return l.enrollFingerInit(hApplication, ulUserType, ulFingerId); });
}

// Meant to be polled after SKF_EnrollFingerInit: SAR_FINGER_IN_PROGRESS asks for another call,
// while pulCount tells how many captures have been accepted so far.
ULONG DEVAPI SKF_EnrollFinger(HAPPLICATION hApplication, ULONG ulUserType, ULONG ulFingerId, ULONG *pulCount)
{
    return guarded(
        [&](Library &l) { return l.enrollFinger(hApplication, ulUserType, ulFingerId, pulCount); });
}

ULONG DEVAPI SKF_VerifyFingerInit(HAPPLICATION hApplication, ULONG ulUserType)
{
    return guarded([&](Library &l) { return l.verifyFingerInit(hApplication, ulUserType); });
}

// Polled after SKF_VerifyFingerInit until it returns something other than SAR_FINGER_IN_PROGRESS;
// pulFingerId is non-zero only for a match.
ULONG DEVAPI SKF_TestFinger(HAPPLICATION hApplication, ULONG ulUserType, ULONG *pulFingerId)
{
    return guarded([&](Library &l) { return l.testFinger(hApplication, ulUserType, pulFingerId); });
}

ULONG DEVAPI SKF_DeleteFinger(HAPPLICATION hApplication, ULONG ulUserType, ULONG ulFingerId)
{
    return guarded([&](Library &l) { return l.deleteFinger(hApplication, ulUserType, ulFingerId); });
}

// pbList may be null to ask for the list length alone; the five other pointers are required even
// then.
ULONG DEVAPI SKF_GetFingerInfo(HAPPLICATION hApplication, ULONG ulUserType, ULONG *pulMaxRetry,
                               ULONG *pulEnrolled, ULONG *pulCaptures, ULONG *pulRemainRetry, BYTE *pbList,
                               ULONG *pulListLen)
{
    return guarded([&](Library &l) {
        return l.getFingerInfo(hApplication, ulUserType, pulMaxRetry, pulEnrolled, pulCaptures,
                               pulRemainRetry, pbList, pulListLen);
    });
}

ULONG DEVAPI SKF_UnblockFinger(HAPPLICATION hApplication, ULONG ulUserType)
{
    return guarded([&](Library &l) { return l.unblockFinger(hApplication, ulUserType); });
}

// pbWork is handed through but not read or written by the library, and pulReserved may be null;
// only pulCaps is required.
ULONG DEVAPI MKF_GetDeviceCaps(DEVHANDLE hDev, BYTE *pbWork, ULONG *pulReserved, ULONG *pulCaps)
{
    return guarded([&](Library &l) { return l.getDeviceCaps(hDev, pbWork, pulReserved, pulCaps); });
}

ULONG DEVAPI SKF_GenRemoteUnblockRequest(HAPPLICATION hApplication, BYTE *pbRequest, ULONG ulLen)
{
    return guarded([&](Library &l) { return l.genRemoteUnblockRequest(hApplication, pbRequest, ulLen); });
}

// ulLen may count a few trailing zero bytes after the response proper, which the library strips
// before checking it.
ULONG DEVAPI SKF_RemoteUnblockPIN(HAPPLICATION hApplication, const BYTE *pbResponse, ULONG ulLen,
                                  ULONG *pulRetryCount)
{
    return guarded(
        [&](Library &l) { return l.remoteUnblockPin(hApplication, pbResponse, ulLen, pulRetryCount); });
}

} // extern "C"
