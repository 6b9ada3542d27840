/*
 * Binds to an SKF token library at run time and keeps tables of its devices and their
 * applications. Load comes first; the wrappers then look up their entry points by name and return
 * SKF_ENTRY_MISSING for one that is absent. A refresh clears the tables, connects the devices,
 * opens their applications and makes the first application of the first device current. Functions
 * with a device index take the handle from these tables, so they need a refresh before them; the
 * others work on an application handle given by the caller.
 */
#include "SkfBinding.h"

#include "SkfNameList.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <cstring>
#include <memory>

namespace {

constexpr ULONG kListBufferSize = 4096;

// Sleeps in slices of 10 ms and handles events in between, so windows keep repainting: 1000 ms
// makes 100 slices, and a rest below 10 ms is dropped. Timers and slots can run during the wait.
void WaitWithEvents(int ms)
{
    for (int i = 0; i < ms / 10; ++i) {
        QThread::msleep(10);
        QCoreApplication::processEvents();
    }
}

} // namespace

// The refresh tests Wait before each use, so an empty function skips the pauses.
TSkfBinding::TSkfBinding() : Wait(WaitWithEvents) {}

bool TSkfBinding::Load(const QString &path)
{
    // Only the first call tries to load. Later calls return its outcome whatever path they give,
    // and an empty first path settles it too.
    if (loadTried_)
        return library_.IsLoaded();
    loadTried_ = true;
    if (path.isEmpty())
        return false;
    // Only a bare file name is looked for beside the program; a path with a slash, or a name not
    // found there, goes to the loader unchanged.
    QString candidate = path;
    if (!path.contains(QLatin1Char('/')) && QCoreApplication::instance()) {
        // A file of that name beside the program is the one meant, whatever kind it is.
        const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + path;
        if (QFileInfo::exists(beside))
            candidate = beside;
    }
    if (library_.Load(candidate))
        return true;
    loadError_ = library_.Error();
    qWarning("SKFLib %s: %s", qUtf8Printable(candidate), qUtf8Printable(loadError_));
    return false;
}

// The cast is unchecked: F must match the real signature of the named function, or the call
// through it is undefined. Callers test the result for null before using it.
template <typename F> F TSkfBinding::Entry(const char *name)
{
    return reinterpret_cast<F>(library_.Resolve(name));
}

// The caller names F, while Args are deduced and passed by value, so a result can come back only
// through a pointer argument.
template <typename F, typename... Args> ULONG TSkfBinding::Call(const char *name, Args... args)
{
    const F fn = Entry<F>(name);
    return fn ? fn(args...) : SKF_ENTRY_MISSING;
}

// Checks only the range of the index. A slot without a connected device gives true and a null
// handle.
bool TSkfBinding::DeviceHandle(int deviceIndex, DEVHANDLE *device) const
{
    if (deviceIndex < 0 || deviceIndex >= kSkfMaxDevices)
        return false;
    *device = DeviceHandles[static_cast<size_t>(deviceIndex)];
    return true;
}

// Names, handles and application lists share the device index, so they are cleared together;
// clearing one alone would pair old entries with new devices.
void TSkfBinding::ClearTables()
{
    GMInfo = TGM_Info{};
    DeviceHandles.fill(nullptr);
    for (TSkfAppList &list : AppLists)
        list = TSkfAppList{};
}

ULONG TSkfBinding::SkfEnumDevices()
{
    auto enumDev = Entry<SKF_EnumDev_t>("SKF_EnumDev");
    if (!enumDev)
        return SKF_ENTRY_MISSING;
    std::array<char, kListBufferSize> buffer{};
    // Goes in as the capacity and comes back as the length of the list; 0 means that no device is
    // there.
    ULONG size = kListBufferSize;
    // In the SKF interface a first argument of 1 asks only for devices that are present.
    ULONG status = enumDev(1, buffer.data(), &size);
    if (size < 1)
        return SKF_NO_DEVICE;
    // The reported length is capped at the buffer: a library reporting 5000 is read up to 4096
    // bytes.
    const QList<QByteArray> names = SkfSplitNameList(buffer.data(), std::min(size, kListBufferSize));
    if (names.size() > kSkfMaxDevices)
        qWarning("SKF: the library lists %d devices; only the first %d are used", int(names.size()),
                 kSkfMaxDevices);
    GMInfo.count = static_cast<ULONG>(std::min<qsizetype>(names.size(), kSkfMaxDevices));
    for (ULONG i = 0; i < GMInfo.count; ++i) {
        GMInfo.names[i] = names[i];
        status = Call<SKF_ConnectDev_t>("SKF_ConnectDev", names[i].constData(), &DeviceHandles[i]);
        // The first device that cannot be connected ends the search. The count already covers the
        // whole list, and the handles of the devices not tried stay null.
        if (status != SAR_OK)
            return status;
    }
    return status;
}

ULONG TSkfBinding::SkfEnumApplications(int deviceIndex, TSkfAppList &list)
{
    DEVHANDLE device = nullptr;
    if (!DeviceHandle(deviceIndex, &device))
        return SAR_INVALIDPARAMERR;
    auto enumApp = Entry<SKF_EnumApplication_t>("SKF_EnumApplication");
    if (!enumApp)
        return SKF_ENTRY_MISSING;
    std::array<char, kListBufferSize> buffer{};
    ULONG size = kListBufferSize;
    ULONG status = enumApp(device, buffer.data(), &size);
    if (status != SAR_OK)
        return status;
    // No application is a success, and the list stays as it came in, so callers pass a cleared
    // one.
    if (size == 0)
        return SAR_OK;
    const QList<QByteArray> names = SkfSplitNameList(buffer.data(), std::min(size, kListBufferSize));
    if (names.size() > kSkfMaxApplications)
        qWarning("SKF: device %d lists %d applications; only the first %d are used", deviceIndex,
                 int(names.size()), kSkfMaxApplications);
    list.count = static_cast<ULONG>(std::min<qsizetype>(names.size(), kSkfMaxApplications));
    // Unlike the device loop, a failed open does not stop the others; the status returned is that
    // of the last application.
    for (ULONG j = 0; j < list.count; ++j) {
        list.names[j] = names[j];
        status = Call<SKF_OpenApplication_t>("SKF_OpenApplication", device, names[j].constData(),
                                             &list.handles[j]);
    }
    return status;
}

ULONG TSkfBinding::SkfRefresh()
{
    ClearTables();
    ULONG status = SkfEnumDevices();
    if (status != SAR_OK)
        return status;
    for (ULONG i = 0; i < GMInfo.count; ++i) {
        AppLists[i] = TSkfAppList{};
        status = SkfEnumApplications(static_cast<int>(i), AppLists[i]);
    }
    CurrentApplication = AppLists[0].handles[0];
    FingerUserType = 1;
    return status;
}

// Differs from SkfRefresh in that it asks again once, after 1000 ms for the devices and after 100
// ms for a device's applications. It also replaces the listed device names with serial numbers,
// which SkfSelectApplication compares.
ULONG TSkfBinding::SkfRefreshWithSerials()
{
    ClearTables();
    ULONG status = SkfEnumDevices();
    // A missing entry point (no library, or not an SKF library) is not there a second later
    // either: only a device that does not answer yet is asked again.
    if (status != SAR_OK && status != SKF_ENTRY_MISSING) {
        if (Wait)
            Wait(1000);
        // The failed try may have filled part of the tables, so the second one starts from empty
        // ones.
        ClearTables();
        status = SkfEnumDevices();
        if (status != SAR_OK)
            return status;
    }
    for (ULONG i = 0; i < GMInfo.count; ++i) {
        AppLists[i] = TSkfAppList{};
        status = SkfEnumApplications(static_cast<int>(i), AppLists[i]);
        if (status != SAR_OK) {
            if (Wait)
                Wait(100);
            AppLists[i] = TSkfAppList{};
            status = SkfEnumApplications(static_cast<int>(i), AppLists[i]);
        }
        DEVINFO info{};
        SKF_GetDevInfo(static_cast<int>(i), info); // status ignored: no serial leaves the name empty
        // A serial that fills its whole field has no terminating zero; strnlen keeps the read
        // inside the field.
        GMInfo.names[i] = QByteArray(
            info.SerialNumber, static_cast<qsizetype>(strnlen(info.SerialNumber, sizeof info.SerialNumber)));
    }
    CurrentApplication = AppLists[0].handles[0];
    FingerUserType = 1;
    // Called last, when the current application and the finger user type are already set for it to
    // use.
    if (RefreshFingerState)
        RefreshFingerState();
    return status;
}

// Works on the serial numbers stored by SkfRefreshWithSerials; after a plain SkfRefresh the table
// holds the library's device names instead. Only the first 16 bytes count, so a serial of 20 bytes
// matches an entry that differs in the last four. Without a match the current application stays.
void TSkfBinding::SkfSelectApplication(const QByteArray &serial)
{
    const QByteArray wanted = serial.left(16);
    for (ULONG i = 0; i < GMInfo.count; ++i) {
        if (GMInfo.names[i].left(16) == wanted)
            CurrentApplication = AppLists[i].handles[0]; // the last match wins
    }
}

ULONG TSkfBinding::SkfGetFingerInfo(HAPPLICATION application, ULONG userType, TSkfFingerInfo &info)
{
    // The results are reset before the entry point is looked up, so a caller finds an empty list
    // and a count of 0 when it is missing.
    info.listLength = 255;
    info.enrolledCount = 0;
    std::memset(info.list, 0, 255);
    auto getInfo = Entry<SKF_GetFingerInfo_t>("SKF_GetFingerInfo");
    if (!getInfo)
        return SKF_ENTRY_MISSING;
    const ULONG status = getInfo(application, userType, &info.counters[0], &info.counters[1],
                                 &info.counters[2], &info.counters[3], info.list, &info.listLength);
    if (status != SAR_OK)
        return status;
    // Any length below 100 becomes 10, so a reported 32 gives 10 while 100 stays 100. The list was
    // zeroed before the call, so bytes the library did not write count as not enrolled.
    if (info.listLength < 100)
        info.listLength = 10;
    // A library reporting more than it was offered must not make the count read past the list.
    if (info.listLength > 255)
        info.listLength = 255;
    // Each nonzero byte is one enrolled finger: 0, 1, 0, 2 adds up to 2.
    for (ULONG k = 0; k < info.listLength; ++k) {
        if (info.list[k] != 0)
            ++info.enrolledCount;
    }
    return SAR_OK;
}

ULONG TSkfBinding::SKF_GetDevInfo(int deviceIndex, DEVINFO &info)
{
    DEVHANDLE device = nullptr;
    if (!DeviceHandle(deviceIndex, &device))
        return SAR_INVALIDPARAMERR;
    auto fn = Entry<SKF_GetDevInfo_t>("SKF_GetDevInfo");
    if (!fn)
        return SKF_ENTRY_MISSING;
    // Room to spare for a library whose structure is laid out with padding.
    struct
    {
        DEVINFO info;
        BYTE spare[256];
    } buffer{};
    const ULONG status = fn(device, &buffer.info);
    // Copied whatever the status is. After a failed call info holds zeros wherever the library
    // wrote nothing; with a bad index or a missing entry point it is not touched.
    info = buffer.info;
    return status;
}

ULONG TSkfBinding::SKF_VerifyPIN(HAPPLICATION application, ULONG pinType, const QByteArray &pin,
                                 ULONG *retryCount)
{
    // No length goes with the PIN, so the library reads up to the terminating zero, and a zero
    // byte inside the PIN would end it early.
    return Call<SKF_VerifyPIN_t>("SKF_VerifyPIN", application, pinType, pin.constData(), retryCount);
}

ULONG TSkfBinding::SKF_ClearSecureState(HAPPLICATION application)
{
    return Call<SKF_ClearSecureState_t>("SKF_ClearSecureState", application);
}

// Addresses the device by its index in the table, while the other finger calls take an application
// handle.
ULONG TSkfBinding::SKF_SetFingerMode(int deviceIndex, ULONG capturesPerFinger)
{
    DEVHANDLE device = nullptr;
    if (!DeviceHandle(deviceIndex, &device))
        return SAR_INVALIDPARAMERR;
    return Call<SKF_SetFingerMode_t>("SKF_SetFingerMode", device, capturesPerFinger);
}

ULONG TSkfBinding::SKF_EnrollFingerInit(HAPPLICATION application, ULONG userType, ULONG finger)
{
    return Call<SKF_EnrollFingerInit_t>("SKF_EnrollFingerInit", application, userType, finger);
}

ULONG TSkfBinding::SKF_EnrollFinger(HAPPLICATION application, ULONG userType, ULONG finger, ULONG *captures)
{
    return Call<SKF_EnrollFinger_t>("SKF_EnrollFinger", application, userType, finger, captures);
}

ULONG TSkfBinding::SKF_VerifyFingerInit(HAPPLICATION application, ULONG userType)
{
    return Call<SKF_VerifyFingerInit_t>("SKF_VerifyFingerInit", application, userType);
}

ULONG TSkfBinding::SKF_TestFinger(HAPPLICATION application, ULONG userType, ULONG *finger)
{
    return Call<SKF_TestFinger_t>("SKF_TestFinger", application, userType, finger);
}

ULONG TSkfBinding::SKF_DeleteFinger(HAPPLICATION application, ULONG userType, ULONG finger)
{
    return Call<SKF_DeleteFinger_t>("SKF_DeleteFinger", application, userType, finger);
}

ULONG TSkfBinding::SKF_UnblockFinger(HAPPLICATION application, ULONG userType)
{
    return Call<SKF_UnblockFinger_t>("SKF_UnblockFinger", application, userType);
}

ULONG TSkfBinding::MKF_GetDeviceCaps(int deviceIndex, ULONG *capability)
{
    // Zeroed first, so that every early return leaves 0. A null pointer is allowed when only the
    // status matters.
    if (capability)
        *capability = 0;
    DEVHANDLE device = nullptr;
    if (!DeviceHandle(deviceIndex, &device))
        return SAR_INVALIDPARAMERR;
    auto fn = Entry<MKF_GetDeviceCaps_t>("MKF_GetDeviceCaps");
    if (!fn)
        return SKF_ENTRY_MISSING;
    // Scratch space for the library, freed on return; nothing from it reaches the caller.
    auto work = std::make_unique<BYTE[]>(4096);
    ULONG unused = 0;
    ULONG code = 0;
    const ULONG status = fn(device, work.get(), &unused, &code);
    // The value is handed on only after success, so a failed call leaves the 0 from above even if
    // the library wrote a code.
    if (status == SAR_OK && capability)
        *capability = code;
    return status;
}

// The library gets the caller's buffer itself, which must have room for requestLength bytes. The
// length goes by value, so no shorter length can come back.
ULONG TSkfBinding::SKF_GenRemoteUnblockRequest(HAPPLICATION application, BYTE *request, ULONG requestLength)
{
    return Call<SKF_GenRemoteUnblockRequest_t>("SKF_GenRemoteUnblockRequest", application, request,
                                               requestLength);
}

// The response travels with its length and may contain zero bytes, unlike the PIN in
// SKF_VerifyPIN.
ULONG TSkfBinding::SKF_RemoteUnblockPIN(HAPPLICATION application, const BYTE *response, ULONG responseLength,
                                        ULONG *retryCount)
{
    return Call<SKF_RemoteUnblockPIN_t>("SKF_RemoteUnblockPIN", application, response, responseLength,
                                        retryCount);
}
