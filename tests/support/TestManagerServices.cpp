/*
 * Stands in for the manager's SKF library and services so that tests can drive them without a
 * device. The SKF calls append their name, some with an argument, to one shared list before doing
 * anything else, so a test can check which were made and in what order. Finger data comes from
 * whatever Sensor() gives, and the sensor defined here answers as if the library were absent. The
 * services hand each new object to the caller and keep a plain pointer to it, through which a test
 * can reach it later.
 */
#include "TestManagerServices.h"

#include "TUSB.h"

#include <cstring>
#include <string.h>

namespace {

// The sensor of a missing SKF library.
class MissingSensor final : public manager::FingerSensorApi
{
public:
    HAPPLICATION CurrentApplication() override { return nullptr; }
    void SelectApplication(const QByteArray &) override {}
    ULONG Refresh() override { return kTestSkfMissing; }
    ULONG DeviceCount() override { return 0; }
    ULONG GetDevInfo(int, DEVINFO &) override { return kTestSkfMissing; }
    ULONG GetFingerInfo(HAPPLICATION, ULONG, TSkfFingerInfo &) override { return kTestSkfMissing; }
    ULONG SetFingerMode(int, ULONG) override { return kTestSkfMissing; }
    ULONG EnrollFingerInit(HAPPLICATION, ULONG, ULONG) override { return kTestSkfMissing; }
    ULONG EnrollFinger(HAPPLICATION, ULONG, ULONG, ULONG *) override { return kTestSkfMissing; }
    ULONG VerifyFingerInit(HAPPLICATION, ULONG) override { return kTestSkfMissing; }
    ULONG TestFinger(HAPPLICATION, ULONG, ULONG *) override { return kTestSkfMissing; }
    ULONG DeleteFinger(HAPPLICATION, ULONG, ULONG) override { return kTestSkfMissing; }
    ULONG UnblockFinger(HAPPLICATION, ULONG) override { return kTestSkfMissing; }
    ULONG GenRemoteUnblockRequest(HAPPLICATION, BYTE *, ULONG) override { return kTestSkfMissing; }
    ULONG RemoteUnblockPIN(HAPPLICATION, const BYTE *, ULONG, ULONG *) override { return kTestSkfMissing; }
};

} // namespace

TestManagerSkf::TestManagerSkf() : missingSensor_(std::make_unique<MissingSensor>()) {}

void TestManagerSkf::Load(const QString &path)
{
    calls << QStringLiteral("Load(%1)").arg(path);
}

void TestManagerSkf::SetFingerStateHook(std::function<void()> hook)
{
    fingerStateHook = std::move(hook);
}

std::vector<manager::FingerCapability>
TestManagerSkf::QueryFingerCapabilities(const std::vector<QByteArray> &serials)
{
    calls << QStringLiteral("QueryFingerCapabilities(%1)").arg(serials.size());
    // One entry per serial, matched by position and not by serial: with three serials and one
    // prepared capability, the first entry is the prepared one and the other two stay at their
    // defaults. Surplus prepared entries are ignored.
    std::vector<manager::FingerCapability> caps(serials.size());
    for (size_t i = 0; i < caps.size() && i < capabilities.size(); ++i)
        caps[i] = capabilities[i];
    return caps;
}

void *TestManagerSkf::SelectApplication(const TKeyInfo &key)
{
    // The serial is a fixed-size array that may be full without a closing zero, so its length is
    // bounded by the array size.
    calls << QStringLiteral("SelectApplication(%1)")
                 .arg(QString::fromLatin1(
                     key.serialNumber,
                     static_cast<qsizetype>(strnlen(key.serialNumber, sizeof(key.serialNumber)))));
    return Sensor().CurrentApplication();
}

uint32_t TestManagerSkf::ReadUserFingerInfo(manager::FingerCounts &counts)
{
    calls << QStringLiteral("ReadUserFingerInfo");
    TSkfFingerInfo info;
    const ULONG rtn = Sensor().GetFingerInfo(Sensor().CurrentApplication(), 1, info);
    // On an error code the caller's counts stay as they were, since info may not have been filled.
    if (rtn == 0) {
        counts.remainingRetries = static_cast<int>(info.counters[3]);
        counts.enrolledCount = static_cast<int>(info.enrolledCount);
    }
    return rtn;
}

void TestManagerSkf::VerifyUserPin(const char *pin)
{
    calls << QStringLiteral("VerifyUserPin");
    verifiedPins << QString::fromUtf8(pin);
}

void TestManagerSkf::ClearSecureState()
{
    calls << QStringLiteral("ClearSecureState");
}

std::unique_ptr<TUSB> TestManagerServices::CreateDeviceNotifier()
{
    auto usb = std::make_unique<TUSB>(std::vector<TDeviceEventSource *>{}, nullptr);
    // Taken before ownership passes to the caller; it is valid only while the caller keeps the
    // object.
    notifier_ = usb.get();
    return usb;
}

std::unique_ptr<manager::ManagerSkfApi> TestManagerServices::CreateSkf()
{
    auto skf = std::make_unique<TestManagerSkf>();
    // Kept in order of creation, so a second SKF object does not displace the first.
    skfs_.push_back(skf.get());
    return skf;
}

void TestManagerServices::ListenForCommands(QObject *owner, std::function<void(const QString &)> handler)
{
    // There is one listener at a time: a later call replaces the owner and handler.
    commandOwner_ = owner;
    commandHandler_ = std::move(handler);
}

bool TestManagerServices::SendCommand(const QString &text)
{
    // Without an owner or a handler nothing runs. Otherwise the handler runs within this call, so
    // its effects are there on return; true means delivered, not that the command succeeded.
    if (!commandOwner_ || !commandHandler_)
        return false;
    commandHandler_(text);
    return true;
}
