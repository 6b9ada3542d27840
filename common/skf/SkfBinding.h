// The manager's binding of the SKF device library. The library is loaded once by path and kept
// until the process ends; every call looks its entry point up by name at that moment and
// returns SKF_ENTRY_MISSING (0x0EEEEEEE) without calling anything when it is not there.
// The binding keeps the device and application tables, rebuilt by every refresh, and the
// current application on which the PIN, fingerprint and unblock calls operate.
//
// All calls are made on the user-interface thread; names are 8-bit strings in the system code
// page. Lists longer than the tables (33 devices, 9 applications per device) are cut at the
// limit: the names beyond it are neither stored nor connected or opened.
#pragma once

#include "SharedLibrary.h"
#include "SkfTypes.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>

inline constexpr int kSkfMaxDevices = 33;
inline constexpr int kSkfMaxApplications = 9;

struct TGM_Info
{
    ULONG count = 0;
    // Device names; after SkfRefreshWithSerials, the devices' serial numbers.
    std::array<QByteArray, kSkfMaxDevices> names;
};

struct TSkfAppList
{
    ULONG count = 0;
    std::array<QByteArray, kSkfMaxApplications> names;
    std::array<HAPPLICATION, kSkfMaxApplications> handles{};
};

struct TSkfFingerInfo
{
    ULONG counters[4] = {}; // as returned; counters[3] is the remaining verification retries
    BYTE list[260] = {};    // 255 bytes are offered to the library
    ULONG listLength = 0;   // 255 on input, the reported length on output
    ULONG enrolledCount = 0;
};

class TSkfBinding
{
public:
    TSkfBinding();

    // Loads the library named by path the first time it is called; later calls keep what the
    // first one loaded, or that it failed (it is not tried again). A bare file name is looked
    // for beside the program first, then by the system's library search. A path that is not a
    // regular file (a FIFO, a folder, a device) is refused without loading. A failed load
    // (other than of an empty path) is said once on standard error, with the reason; every
    // call then returns SKF_ENTRY_MISSING.
    bool Load(const QString &path);
    bool IsLoaded() const { return library_.IsLoaded(); }
    // Why the load failed; empty when it succeeded or was not tried.
    QString LoadError() const { return loadError_; }

    // Tables of this binding, rebuilt by every refresh.
    TGM_Info GMInfo;
    std::array<DEVHANDLE, kSkfMaxDevices> DeviceHandles{};
    std::array<TSkfAppList, kSkfMaxDevices> AppLists;
    HAPPLICATION CurrentApplication = nullptr;
    ULONG FingerUserType = 1; // 0 administrator, 1 user

    // "Refresh the fingerprint state" step of SkfRefreshWithSerials; the manager's window fills it.
    std::function<void()> RefreshFingerState;
    // The waits of the refresh retries (milliseconds); by default events are handled in 10 ms
    // slices meanwhile, as every wait of the program does.
    std::function<void(int)> Wait;

    ULONG SkfEnumDevices();
    ULONG SkfEnumApplications(int deviceIndex, TSkfAppList &list);
    ULONG SkfRefresh();
    ULONG SkfRefreshWithSerials();
    void SkfSelectApplication(const QByteArray &serial);
    void SkfSelectApplication(const QString &serial) { SkfSelectApplication(serial.toLocal8Bit()); }
    ULONG SkfGetFingerInfo(HAPPLICATION application, ULONG userType, TSkfFingerInfo &info);

    // Forwarders; a device index is turned into its handle from the table.
    ULONG SKF_GetDevInfo(int deviceIndex, DEVINFO &info);
    ULONG SKF_VerifyPIN(HAPPLICATION application, ULONG pinType, const QByteArray &pin, ULONG *retryCount);
    ULONG SKF_ClearSecureState(HAPPLICATION application);
    ULONG SKF_SetFingerMode(int deviceIndex, ULONG capturesPerFinger);
    ULONG SKF_EnrollFingerInit(HAPPLICATION application, ULONG userType, ULONG finger);
    ULONG SKF_EnrollFinger(HAPPLICATION application, ULONG userType, ULONG finger, ULONG *captures);
    ULONG SKF_VerifyFingerInit(HAPPLICATION application, ULONG userType);
    ULONG SKF_TestFinger(HAPPLICATION application, ULONG userType, ULONG *finger);
    ULONG SKF_DeleteFinger(HAPPLICATION application, ULONG userType, ULONG finger);
    ULONG SKF_UnblockFinger(HAPPLICATION application, ULONG userType);
    // The capability code is written only when the query succeeds (0 otherwise), so that a
    // failure status is never mistaken for a capability.
    ULONG MKF_GetDeviceCaps(int deviceIndex, ULONG *capability);
    ULONG SKF_GenRemoteUnblockRequest(HAPPLICATION application, BYTE *request, ULONG requestLength);
    ULONG SKF_RemoteUnblockPIN(HAPPLICATION application, const BYTE *response, ULONG responseLength,
                               ULONG *retryCount);

private:
    template <typename F> F Entry(const char *name);
    // Calls the named entry point; SKF_ENTRY_MISSING without calling anything when it is missing.
    template <typename F, typename... Args> ULONG Call(const char *name, Args... args);
    bool DeviceHandle(int deviceIndex, DEVHANDLE *device) const;
    void ClearTables();

    TSharedLibrary library_;
    bool loadTried_ = false;
    QString loadError_;
};
