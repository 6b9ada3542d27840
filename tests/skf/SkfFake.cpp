// A substitute SKF library for the binding's edge cases that the simulated key cannot be made
// to show (over-long lists, odd reported lengths, failures on the first try). The test sets its
// answers through the SkfFake_* functions; handles carry high bits so that truncation to 32
// bits would show.
#include "skf/skf.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Everything the test sets and everything the fake records sits in this one object, so a reset is
// a single assignment.
struct State
{
    std::string devices;
    std::vector<std::string> serials;
    std::string apps;
    int enumDevFailures = 0;
    ULONG enumDevStatus = 0;
    int enumAppFailures = 0;
    std::vector<BYTE> fingerList;
    // Kept apart from the size of fingerList, so the reported length can disagree with the bytes
    // handed out.
    ULONG fingerReported = 0;
    std::map<std::string, int> calls;
    std::vector<std::string> connected;
};

State &S()
{
    static State s;
    return s;
}

// The low 32 bits are zero and take the index: device 1 has the handle 0x7ABC00000001.
constexpr std::uintptr_t kDeviceBase = std::uintptr_t(0x7ABC) << 32;
constexpr std::uintptr_t kAppBase = std::uintptr_t(0x5DEF) << 32;

int DeviceIndex(DEVHANDLE device)
{
    return static_cast<int>(reinterpret_cast<std::uintptr_t>(device) - kDeviceBase);
}

// On entry *size is the room in the buffer, on return the full length of the list. A list that is
// too long still succeeds: with room for 4 bytes and a list of 10, 4 bytes are copied, *size
// becomes 10 and the result is 0.
ULONG CopyList(const std::string &list, char *buffer, ULONG *size)
{
    std::memcpy(buffer, list.data(), std::min<size_t>(list.size(), *size));
    *size = static_cast<ULONG>(list.size());
    return 0;
}

} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT void SkfFake_Reset()
{
    // This also drops the call counts and connections, so the next device connected gets
    // kDeviceBase itself again.
    S() = State{};
}
EXPORT void SkfFake_SetDevices(const char *list, ULONG size)
{
    // The explicit size keeps the NUL characters that separate the names; assigning from the
    // pointer alone would stop at the first.
    S().devices.assign(list, size);
}
EXPORT void SkfFake_SetSerial(int index, const char *serial, ULONG size)
{
    // Serials may be set in any order: setting index 2 first leaves empty serials at 0 and 1.
    if (S().serials.size() <= size_t(index))
        S().serials.resize(size_t(index) + 1);
    S().serials[size_t(index)].assign(serial, size);
}
EXPORT void SkfFake_SetApps(const char *list, ULONG size)
{
    S().apps.assign(list, size);
}
EXPORT void SkfFake_FailEnumDev(int times, ULONG status)
{
    S().enumDevFailures = times;
    S().enumDevStatus = status;
}
EXPORT void SkfFake_FailEnumApp(int times)
{
    S().enumAppFailures = times;
}
EXPORT void SkfFake_SetFingerList(const BYTE *list, ULONG n, ULONG reported)
{
    S().fingerList.assign(list, list + n);
    S().fingerReported = reported;
}
EXPORT int SkfFake_Calls(const char *name)
{
    return S().calls[name];
}
EXPORT const char *SkfFake_Connected(int index)
{
    // A negative index turns into a huge size_t and so gives nullptr too. The pointer belongs to
    // the stored name and must not be kept across another connect or a reset.
    return size_t(index) < S().connected.size() ? S().connected[size_t(index)].c_str() : nullptr;
}
EXPORT HAPPLICATION SkfFake_AppHandle(int device, int app)
{
    // Each device has room for 256 applications before handles overlap: device 1, application 2 is
    // kAppBase + 0x102.
    return reinterpret_cast<HAPPLICATION>(kAppBase + std::uintptr_t(device) * 0x100 + std::uintptr_t(app));
}

EXPORT ULONG SKF_EnumDev(BOOL, char *nameList, ULONG *size)
{
    ++S().calls["SKF_EnumDev"];
    // A failing call uses up one failure and leaves the caller's buffer and size as they were.
    if (S().enumDevFailures > 0) {
        --S().enumDevFailures;
        return S().enumDevStatus;
    }
    return CopyList(S().devices, nameList, size);
}

EXPORT ULONG SKF_ConnectDev(LPSTR name, DEVHANDLE *device)
{
    ++S().calls["SKF_ConnectDev"];
    *device = reinterpret_cast<DEVHANDLE>(kDeviceBase + S().connected.size());
    // Added after the handle is made, so the handle's offset is this entry's position. Connecting
    // one name twice gives two handles.
    S().connected.emplace_back(name);
    return 0;
}

EXPORT ULONG SKF_GetDevInfo(DEVHANDLE device, DEVINFO *info)
{
    const int index = DeviceIndex(device);
    std::memset(info, 0, sizeof *info);
    std::memset(info->Label, 'L', sizeof info->Label); // no terminator before the serial
    // A device without a configured serial keeps the zeros from above; a serial that fills the
    // field has no terminator.
    if (index >= 0 && size_t(index) < S().serials.size())
        std::memcpy(info->SerialNumber, S().serials[size_t(index)].data(),
                    std::min(S().serials[size_t(index)].size(), sizeof info->SerialNumber));
    std::memset(&info->HWVersion, 'H', 2);
    return 0;
}

EXPORT ULONG SKF_EnumApplication(DEVHANDLE, char *nameList, ULONG *size)
{
    ++S().calls["SKF_EnumApplication"];
    if (S().enumAppFailures > 0) {
        --S().enumAppFailures;
        return SAR_FAIL;
    }
    return CopyList(S().apps, nameList, size);
}

EXPORT ULONG SKF_OpenApplication(DEVHANDLE device, LPSTR name, HAPPLICATION *application)
{
    ++S().calls["SKF_OpenApplication"];
    // The position of the name in the configured list identifies the application.
    int app = 0;
    // With the list A, NUL, B, NUL and the name B, the first piece is A at 0 and the second is B
    // at 2, so app is 1. A name that is not found gets the number of pieces, and the call still
    // succeeds.
    for (size_t pos = 0; pos < S().apps.size(); ++app) {
        const std::string piece(S().apps.c_str() + pos);
        if (piece == name)
            break;
        pos += piece.size() + 1;
    }
    *application = SkfFake_AppHandle(DeviceIndex(device), app);
    return 0;
}

EXPORT ULONG SKF_GetFingerInfo(HAPPLICATION, ULONG, ULONG *c1, ULONG *c2, ULONG *c3, ULONG *retries,
                               BYTE *list, ULONG *listLength)
{
    *c1 = 1;
    *c2 = 2;
    *c3 = 3;
    *retries = 4;
    // The copy is bound by the caller's room, while the length reported afterwards is whatever the
    // test configured.
    std::memcpy(list, S().fingerList.data(), std::min<size_t>(S().fingerList.size(), *listLength));
    *listLength = S().fingerReported;
    return 0;
}
