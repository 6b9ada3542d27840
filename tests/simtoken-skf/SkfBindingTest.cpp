// The manager's SKF binding over the simulated key's SKF library: the two sides agree on the
// name lists, the device information they fill in and the statuses they pass back.
#include "SkfBinding.h"
#include "store/KeyStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace simtoken;

// Runs the manager's TSkfBinding against the built libsimtoken-skf.so and compares what it reports
// with the stored key records. The fixture points SIMTOKEN_HOME at a private folder before loading
// the library, so the library and store_ work on the same keys. Tests create and plug keys through
// store_, then refresh the binding, which fills GMInfo, AppLists and CurrentApplication. The
// refresh has to come before calls that use CurrentApplication, since that handle comes from it.
class SkfBindingOverSimTokenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        ::setenv("SIMTOKEN_HOME", home_.path().toLocal8Bit().constData(), 1);
        store_ = std::make_unique<KeyStore>(home_.path().toStdString());
        ASSERT_TRUE(skf_.Load(QStringLiteral(TOKEN_BIN_DIR "/libsimtoken-skf.so")));
        // Replaces the binding's wait with a no-op, so a delay it asks for costs the test no time.
        skf_.Wait = [](int) {};
    }

    void createKey(const std::string &serial, Model model)
    {
        KeyRecord k = makeKeyRecord(serial, model);
        setPin(k.userPin, "12345678");
        setPin(k.soPin, "admin1234");
        // Indexes are finger numbers minus one: these are fingers 1 and 7.
        if (hasSensor(model))
            k.fingers.enrolled[0] = k.fingers.enrolled[6] = true;
        ASSERT_EQ(store_->create(k), Status::Ok);
        ASSERT_EQ(store_->plug(serial), Status::Ok);
    }

    // Declared before store_, so the folder is removed only after the store is destroyed.
    QTemporaryDir home_;
    std::unique_ptr<KeyStore> store_;
    TSkfBinding skf_;
};

TEST_F(SkfBindingOverSimTokenTest, NoKeyMeansNoDevice)
{
    EXPECT_EQ(skf_.SkfEnumDevices(), SKF_NO_DEVICE);
    EXPECT_EQ(skf_.GMInfo.count, 0u);
}

TEST_F(SkfBindingOverSimTokenTest, RefreshFindsSerialsApplicationsAndSensor)
{
    createKey("SIM0000000000001", Model::Plain);
    createKey("SIM0000000000002", Model::Fingerprint);
    bool fingerRefresh = false;
    skf_.RefreshFingerState = [&] { fingerRefresh = true; };

    ASSERT_EQ(skf_.SkfRefreshWithSerials(), SAR_OK);
    EXPECT_TRUE(fingerRefresh);
    ASSERT_EQ(skf_.GMInfo.count, 2u);
    // Names are bare serials here, although SKF_EnumDev lists devices as "SIMKEY " plus the
    // serial.
    EXPECT_EQ(skf_.GMInfo.names[0], QByteArray("SIM0000000000001"));
    EXPECT_EQ(skf_.GMInfo.names[1], QByteArray("SIM0000000000002"));
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(skf_.AppLists[i].count, 1u);
        EXPECT_EQ(skf_.AppLists[i].names[0], QByteArray("SIM APP"));
        EXPECT_NE(skf_.AppLists[i].handles[0], nullptr);
    }
    // With several keys plugged in, a refresh leaves the first one's application current.
    EXPECT_EQ(skf_.CurrentApplication, skf_.AppLists[0].handles[0]);

    skf_.SkfSelectApplication(QByteArray("SIM0000000000002"));
    EXPECT_EQ(skf_.CurrentApplication, skf_.AppLists[1].handles[0]);
    ULONG caps = 0;
    // The first argument is the key's index in GMInfo, not a handle: 1 is the fingerprint key, 0
    // the plain one.
    EXPECT_EQ(skf_.MKF_GetDeviceCaps(1, &caps), SAR_OK);
    EXPECT_EQ(caps, 2u);
    EXPECT_EQ(skf_.MKF_GetDeviceCaps(0, &caps), SAR_OK);
    EXPECT_EQ(caps, 1u);

    TSkfFingerInfo info;
    ASSERT_EQ(skf_.SkfGetFingerInfo(skf_.CurrentApplication, 1, info), SAR_OK);
    EXPECT_EQ(info.enrolledCount, 2u);
    EXPECT_EQ(info.list[0], 1);
    EXPECT_EQ(info.list[6], 1);
    KeyRecord k;
    ASSERT_EQ(store_->read("SIM0000000000002", k), Status::Ok);
    // counters[3] carries the remaining fingerprint retries.
    EXPECT_EQ(info.counters[3], k.fingers.remaining);

    // The PIN check of the login page, on the selected key.
    ULONG retries = 0;
    EXPECT_EQ(skf_.SKF_VerifyPIN(skf_.CurrentApplication, 1, QByteArray("12345678"), &retries), SAR_OK);
    // Starting an enrolment needs the user's login, so this call serves as a login probe: accepted
    // now, refused after SKF_ClearSecureState.
    EXPECT_EQ(skf_.SKF_EnrollFingerInit(skf_.CurrentApplication, 1, 3), SAR_OK);
    EXPECT_EQ(skf_.SKF_ClearSecureState(skf_.CurrentApplication), SAR_OK);
    EXPECT_EQ(skf_.SKF_EnrollFingerInit(skf_.CurrentApplication, 1, 3), SAR_USER_NOT_LOGGED_IN);
}

TEST_F(SkfBindingOverSimTokenTest, RemoteUnblockThroughTheBinding)
{
    createKey("SIMREMOTE", Model::Plain);
    ASSERT_EQ(store_->update("SIMREMOTE",
                             [](KeyRecord &k) {
                                 k.userPin.remaining = 0;
                                 return Status::Ok;
                             }),
              Status::Ok);
    ASSERT_EQ(skf_.SkfRefresh(), SAR_OK);
    BYTE request[32] = {};
    ASSERT_EQ(skf_.SKF_GenRemoteUnblockRequest(skf_.CurrentApplication, request, 8), SAR_OK);
    KeyRecord k;
    ASSERT_EQ(store_->read("SIMREMOTE", k), Status::Ok);
    // The response is computed over exactly the 8 request bytes, with the unblock key read from
    // the key's record.
    Bytes response = unblockResponse(k.unblock.key, Bytes(request, request + 8));
    ASSERT_EQ(skf_.SkfRefresh(), SAR_OK); // the page refreshes again before unblocking
    ULONG retries = 0;
    // The pending request has to survive the refresh; without one the library answers
    // SAR_NOTINITIALIZEERR.
    EXPECT_EQ(skf_.SKF_RemoteUnblockPIN(skf_.CurrentApplication, response.data(),
                                        static_cast<ULONG>(response.size()), &retries),
              SAR_OK);
    ASSERT_EQ(store_->read("SIMREMOTE", k), Status::Ok);
    EXPECT_EQ(k.userPin.remaining, k.userPin.maxRetries);
}

} // namespace
