/*
 * Carries out the manager's SKF steps on one binding that keeps state between calls.
 * SelectApplication sets the binding's current application, and the finger count, PIN and secure
 * state calls then work on it, so the selection has to come first. The capability query instead
 * refreshes the device list and goes through it by serial number.
 */
#include "RealManagerSkf.h"

#include <cstring>
#include <string.h>

namespace manager {

void RealManagerSkf::Load(const QString &path)
{
    skf_.Load(path);
}

void RealManagerSkf::SetFingerStateHook(std::function<void()> hook)
{
    skf_.RefreshFingerState = std::move(hook);
}

std::vector<FingerCapability> RealManagerSkf::QueryFingerCapabilities(const std::vector<QByteArray> &serials)
{
    std::vector<FingerCapability> caps(serials.size());
    if (skf_.SkfRefreshWithSerials() != 0)
        return caps;
    for (size_t k = 0; k < serials.size(); ++k) {
        int device = 0;
        for (ULONG i = 0; i < skf_.GMInfo.count; ++i) {
            // Only the first 16 characters are compared, so a longer device name still matches its
            // serial. An empty serial is skipped because it would equal an empty name.
            if (!serials[k].isEmpty() && skf_.GMInfo.names[i].left(16) == serials[k].left(16))
                device = static_cast<int>(i);
        }
        // A failed query is a plain key: its status must not be read as a capability code.
        ULONG capability = 0;
        if (skf_.MKF_GetDeviceCaps(device, &capability) != 0)
            continue;
        // A code of 5 sets both flags, 2 sets fingerprint alone, and 0 or 1 sets neither.
        caps[k].fingerprint = capability > 1;
        caps[k].fingerVein = capability == 5;
    }
    return caps;
}

void *RealManagerSkf::SelectApplication(const TKeyInfo &key)
{
    // The length is bounded by the array, so a serial that fills it without a terminating zero is
    // not read past its end.
    skf_.SkfSelectApplication(QByteArray(
        key.serialNumber, static_cast<qsizetype>(strnlen(key.serialNumber, sizeof(key.serialNumber)))));
    return skf_.CurrentApplication;
}

uint32_t RealManagerSkf::ReadUserFingerInfo(FingerCounts &counts)
{
    TSkfFingerInfo info;
    const ULONG rtn = skf_.SkfGetFingerInfo(skf_.CurrentApplication, 1, info);
    // On failure the caller's counts stay untouched, so the return code must be looked at before
    // they are used.
    if (rtn == 0) {
        counts.remainingRetries = static_cast<int>(info.counters[3]);
        counts.enrolledCount = static_cast<int>(info.enrolledCount);
    }
    return rtn;
}

void RealManagerSkf::VerifyUserPin(const char *pin)
{
    ULONG retries = 0;
    QByteArray bytes(pin);
    skf_.SKF_VerifyPIN(skf_.CurrentApplication, 1, bytes, &retries);
    // Overwrites this method's own copy of the PIN; the caller's buffer is left to the caller. A
    // plain memset could be optimised away, as the bytes are not read again.
    explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
}

void RealManagerSkf::ClearSecureState()
{
    skf_.SKF_ClearSecureState(skf_.CurrentApplication);
}

} // namespace manager
