// The core of the simulated key's SKF library: the device and application handles of this
// process, what each plugged key remembers while it stays plugged in (its security state, kept
// with the PKCS#11 module in card/Card.h, and the sensor operation in progress), and the SKF
// operations over the key store.
//
// Handles are numbers from a counter, never reused, so a stale or foreign handle is refused
// (SAR_INVALIDHANDLEERR) instead of being followed. Every call checks first that the key is
// still the same plugging of the key (bus file unchanged): a key pulled out, even if plugged in
// again since, fails with SAR_DEVICE_REMOVED on the old handles and loses its security state.
//
// One mutex serialises the calls of this process; the key file's own lock serialises them
// against other processes. No call blocks on the sensor: the polling calls return at once.
#pragma once

#include "card/Card.h"
#include "skf/skf.h"
#include "store/KeyStore.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace simtoken::skf {

// Device names are "SIMKEY <serial>"; the one application of a key is "SIM APP".
inline constexpr std::string_view kDeviceNamePrefix = "SIMKEY ";
inline constexpr std::string_view kApplicationName = "SIM APP";
// How long the sensor calls wait for a presentation before giving up (SAR_TIMEOUTERR).
inline constexpr std::int64_t kDefaultSensorTimeoutMs = 30000;

ULONG toSar(Status status);

class Library
{
public:
    static Library &instance();

    ULONG enumDev(BOOL present, char *list, ULONG *size);
    ULONG connectDev(const char *name, DEVHANDLE *device);
    ULONG disconnectDev(DEVHANDLE device);
    ULONG getDevState(const char *name, ULONG *state);
    ULONG getDevInfo(DEVHANDLE device, DEVINFO *info);
    ULONG enumApplication(DEVHANDLE device, char *list, ULONG *size);
    ULONG openApplication(DEVHANDLE device, const char *name, HAPPLICATION *application);
    ULONG closeApplication(HAPPLICATION application);

    ULONG verifyPin(HAPPLICATION application, ULONG type, const char *pin, ULONG *retries);
    ULONG changePin(HAPPLICATION application, ULONG type, const char *oldPin, const char *newPin,
                    ULONG *retries);
    ULONG getPinInfo(HAPPLICATION application, ULONG type, ULONG *maxRetries, ULONG *remaining,
                     BOOL *defaultPin);
    ULONG clearSecureState(HAPPLICATION application);

    ULONG setFingerMode(DEVHANDLE device, ULONG captures);
    ULONG enrollFingerInit(HAPPLICATION application, ULONG userType, ULONG finger);
    ULONG enrollFinger(HAPPLICATION application, ULONG userType, ULONG finger, ULONG *captures);
    ULONG verifyFingerInit(HAPPLICATION application, ULONG userType);
    ULONG testFinger(HAPPLICATION application, ULONG userType, ULONG *finger);
    ULONG deleteFinger(HAPPLICATION application, ULONG userType, ULONG finger);
    ULONG getFingerInfo(HAPPLICATION application, ULONG userType, ULONG *maxRetries, ULONG *enrolled,
                        ULONG *captures, ULONG *remaining, BYTE *list, ULONG *listLength);
    ULONG unblockFinger(HAPPLICATION application, ULONG userType);

    ULONG getDeviceCaps(DEVHANDLE device, BYTE *work, ULONG *reserved, ULONG *caps);
    ULONG genRemoteUnblockRequest(HAPPLICATION application, BYTE *request, ULONG length);
    ULONG remoteUnblockPin(HAPPLICATION application, const BYTE *response, ULONG length, ULONG *retries);

private:
    using Clock = std::chrono::steady_clock;
    using Login = card::Login;
    // The sensor operation the key runs while it is plugged in.
    struct Card
    {
        PlugId plug;
        Clock::time_point enrolDeadline{};
        bool verifying = false;
        Clock::time_point verifyDeadline{};
    };
    struct Device
    {
        std::filesystem::path home;
        std::string serial;
        PlugId plug;
        bool removed = false;
    };
    struct Application
    {
        std::uintptr_t device = 0;
    };
    // A resolved and checked handle: the device, its key's state and a fresh copy of its record.
    struct Context
    {
        Device *device = nullptr;
        Card *card = nullptr;
        KeyStore store;
        KeyRecord record;
    };

    // The *_inlock functions expect mutex_ to be held.
    ULONG resolveDevice_inlock(DEVHANDLE handle, Context &ctx);
    ULONG resolveApplication_inlock(HAPPLICATION handle, Context &ctx);
    // An SKF PIN type (else SAR_USER_TYPE_INVALID) as the store's, then resolveApplication.
    ULONG resolvePin_inlock(HAPPLICATION handle, ULONG type, Context &ctx, PinType &pinType);
    // resolveApplication plus the checks every fingerprint call shares: a key with a sensor,
    // the user's fingers.
    ULONG resolveSensor_inlock(HAPPLICATION handle, ULONG userType, Context &ctx);
    // resolveSensor plus a valid finger number and the user logged in: the enrolment calls.
    ULONG resolveFinger_inlock(HAPPLICATION handle, ULONG userType, ULONG finger, Context &ctx);
    Card &card_inlock(const Device &device);
    // The security state of a resolved context's key, shared with the PKCS#11 module.
    static Login login(const Context &ctx);
    static void setLogin(const Context &ctx, Login state);
    void forgetCard_inlock(const Device &device);
    std::uintptr_t newHandle_inlock() { return nextHandle_++; }

    std::mutex mutex_;
    std::map<std::uintptr_t, Device> devices_;
    std::map<std::uintptr_t, Application> applications_;
    std::map<std::string, Card> cards_; // by store folder and serial
    std::uintptr_t nextHandle_ = 0x5C0001;
};

// Writes a multi-string (each name NUL-terminated, one more NUL after the last; an empty list
// has size 0) with SKF's size conventions: a null list asks for the size.
ULONG writeNameList(const std::vector<std::string> &names, char *list, ULONG *size);

} // namespace simtoken::skf
