// The key manager's services for tests: no platform is reached. The device notifier listens to no
// source (the test raises events through Notifier()), commands reach the window through
// SendCommand(), started programs are recorded, and the system facts are set values. The SKF
// library answers as one that is not installed (every call fails, no key has a sensor) unless the
// test sets capabilities or a sensor; every step is recorded.
#pragma once

#include "ManagerServices.h"
#include "TUSB.h"
#include "finger/FingerSensor.h"

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <vector>

// What an SKF call answers when the library is not there.
inline constexpr ULONG kTestSkfMissing = 0x0EEEEEEE;

class TestManagerSkf final : public manager::ManagerSkfApi
{
public:
    TestManagerSkf();

    void Load(const QString &path) override;
    bool Loaded() const override { return true; }
    void SetFingerStateHook(std::function<void()> hook) override;
    std::vector<manager::FingerCapability>
    QueryFingerCapabilities(const std::vector<QByteArray> &serials) override;
    void *SelectApplication(const TKeyInfo &key) override;
    uint32_t ReadUserFingerInfo(manager::FingerCounts &counts) override;
    void VerifyUserPin(const char *pin) override;
    void ClearSecureState() override;
    manager::FingerSensorApi &Sensor() override { return sensor ? *sensor : *missingSensor_; }

    // The sensor per key, in key order; keys past the list have none.
    std::vector<manager::FingerCapability> capabilities;
    // The sensor of the fingerprint functions; null: one whose every call fails.
    manager::FingerSensorApi *sensor = nullptr;
    // Every step in order: "Load(path)", "SelectApplication(serial)", "VerifyUserPin",
    // "ClearSecureState", "QueryFingerCapabilities(n)", "ReadUserFingerInfo".
    QStringList calls;
    // The PINs VerifyUserPin was given, in order.
    QStringList verifiedPins;
    std::function<void()> fingerStateHook;

private:
    std::unique_ptr<manager::FingerSensorApi> missingSensor_;
};

class TestManagerServices final : public manager::ManagerServices
{
public:
    std::unique_ptr<TUSB> CreateDeviceNotifier() override;
    std::unique_ptr<manager::ManagerSkfApi> CreateSkf() override;
    void ListenForCommands(QObject *owner, std::function<void(const QString &)> handler) override;
    void StartProgram(const QString &path) override { startedPrograms << path; }
    QString ProgramVersion() override { return programVersion; }
    QString OperatingSystemText() override { return operatingSystem; }
    QString BrowserText() override { return browser; }
    bool ProviderRegistered(const QString &name) override { return registeredProviders.contains(name); }
    QString LibraryVersion(const QString &path) override
    {
        return path.isEmpty() ? QString() : libraryVersion;
    }

    // The last notifier made (owned by its window); null once that is gone.
    TUSB *Notifier() const { return notifier_; }
    // Every SKF library made, in order (owned by their windows).
    const std::vector<TestManagerSkf *> &SkfLibraries() const { return skfs_; }
    // Hands the text to the last window that listens, as the command channel would; false when
    // none listens any more.
    bool SendCommand(const QString &text);

    QStringList startedPrograms;
    QString programVersion = QStringLiteral("1.0.0.0");
    QString operatingSystem = QStringLiteral("Test System");
    QString browser = QStringLiteral("Test Browser 1.0");
    QSet<QString> registeredProviders;
    QString libraryVersion = QStringLiteral("1.0.0.0");

private:
    QPointer<TUSB> notifier_;
    std::vector<TestManagerSkf *> skfs_;
    QPointer<QObject> commandOwner_;
    std::function<void(const QString &)> commandHandler_;
};
