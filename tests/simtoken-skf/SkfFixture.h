// Shared set-up of the SKF library tests: a private store folder per test, keys made through
// the store, and small helpers over the library's C entry points (linked directly).
#pragma once

#include "SimKeyTestSupport.h"
#include "skf/skf.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace simtoken::skftest {

using test::binPath;

// Splits an SKF multi-string of `size` bytes into its names.
inline std::vector<std::string> splitNames(const char *list, ULONG size)
{
    std::vector<std::string> out;
    std::string current;
    for (ULONG i = 0; i < size; ++i) {
        if (list[i] == '\0') {
            if (!current.empty())
                out.push_back(current);
            current.clear();
        } else {
            current += list[i];
        }
    }
    return out;
}

class SkfTest : public ::testing::Test
{
protected:
    static constexpr const char *kUserPin = test::kTestUserPin;
    static constexpr const char *kSoPin = test::kTestSoPin;

    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        ::setenv("SIMTOKEN_HOME", home_.path().toLocal8Bit().constData(), 1);
        ::unsetenv("SIMTOKEN_SENSOR_TIMEOUT_MS");
        store = std::make_unique<KeyStore>(home_.path().toStdString());
    }

    void TearDown() override { ::unsetenv("SIMTOKEN_SENSOR_TIMEOUT_MS"); }

    // A key with user PIN 12345678 and SO PIN admin1234; keys with a sensor have fingers 1
    // and 2 enrolled.
    void createKey(const std::string &serial, Model model = Model::Plain, std::uint32_t retries = 3,
                   bool plugged = true, bool initialised = true)
    {
        KeyRecord k = test::testKeyRecord(serial, model, retries);
        k.initialised = initialised;
        ASSERT_EQ(store->create(k), Status::Ok);
        if (plugged) {
            ASSERT_EQ(store->plug(serial), Status::Ok);
        }
    }

    KeyRecord record(const std::string &serial)
    {
        KeyRecord k;
        EXPECT_EQ(store->read(serial, k), Status::Ok);
        return k;
    }

    DEVHANDLE connect(const std::string &serial)
    {
        std::string name = "SIMKEY " + serial;
        DEVHANDLE dev = nullptr;
        EXPECT_EQ(SKF_ConnectDev(name.data(), &dev), SAR_OK);
        return dev;
    }

    HAPPLICATION openApp(DEVHANDLE dev)
    {
        char name[] = "SIM APP";
        HAPPLICATION app = nullptr;
        EXPECT_EQ(SKF_OpenApplication(dev, name, &app), SAR_OK);
        return app;
    }

    ULONG verifyPin(HAPPLICATION app, std::string pin, ULONG *retries = nullptr, ULONG type = USER_TYPE)
    {
        ULONG r = 0;
        ULONG rv = SKF_VerifyPIN(app, type, pin.data(), &r);
        if (retries)
            *retries = r;
        return rv;
    }

    void present(const std::string &serial, SensorKind kind, int finger = 0)
    {
        ASSERT_EQ(store->presentSensor(serial, kind, finger, 0), Status::Ok);
    }

    // Remaining fingerprint retries and the enrolled-finger flags, as SKF_GetFingerInfo gives them.
    struct FingerInfo
    {
        ULONG status = 0;
        ULONG maxRetries = 0, enrolled = 0, captures = 0, remaining = 0;
        std::vector<BYTE> list;
    };
    FingerInfo fingerInfo(HAPPLICATION app)
    {
        FingerInfo info;
        BYTE list[255] = {};
        ULONG len = sizeof list;
        info.status = SKF_GetFingerInfo(app, USER_TYPE, &info.maxRetries, &info.enrolled, &info.captures,
                                        &info.remaining, list, &len);
        info.list.assign(list, list + (info.status == SAR_OK ? len : 0));
        return info;
    }

    // Runs the `simtoken` command on this test's store; returns its exit code.
    int runSimtoken(const QStringList &args, QString *out = nullptr)
    {
        return test::runSimtoken(home_.path(), args, out);
    }

    QTemporaryDir home_;
    std::unique_ptr<KeyStore> store;
};

} // namespace simtoken::skftest
