// The fingerprint functions of the SKF library over the simulated sensor: enrolment, test
// (verification), deletion, retries and their unblocking, the sensor time limit.
#include "SkfFixture.h"

#include <QTest>

#include <gtest/gtest.h>

namespace simtoken::skftest {
namespace {

struct EnrolOutcome
{
    ULONG status = 0;
    std::vector<ULONG> counts; // capture count after every call
};

// Polls SKF_EnrollFinger while it answers "in progress" and a presentation is left to read.
EnrolOutcome pollEnrol(HAPPLICATION app, ULONG finger, int maxCalls)
{
    EnrolOutcome out;
    for (int i = 0; i < maxCalls; ++i) {
        ULONG count = 0;
        out.status = SKF_EnrollFinger(app, USER_TYPE, finger, &count);
        out.counts.push_back(count);
        if (out.status != SAR_FINGER_IN_PROGRESS)
            break;
    }
    return out;
}

// Repeats a sensor call while it answers "in progress", for 5 s at most; its last answer.
template <typename F> ULONG waitForSensor(F &&call)
{
    ULONG status = SAR_FINGER_IN_PROGRESS;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            status = call();
            return status != SAR_FINGER_IN_PROGRESS;
        },
        5000));
    return status;
}

class SkfFingerTest : public SkfTest
{
protected:
    void SetUp() override
    {
        SkfTest::SetUp();
        createKey(kSerial, Model::Fingerprint);
        dev = connect(kSerial);
        app = openApp(dev);
    }

    static constexpr const char *kSerial = "SIMFINGER";
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
};

TEST_F(SkfFingerTest, EnrolsAFingerWithThreeCaptures)
{
    ASSERT_EQ(verifyPin(app, kUserPin), SAR_OK);
    ASSERT_EQ(SKF_SetFingerMode(dev, 3), SAR_OK);
    ASSERT_EQ(SKF_EnrollFingerInit(app, USER_TYPE, 5), SAR_OK);

    // Nothing presented yet: the sensor is still waiting.
    ULONG count = 99;
    EXPECT_EQ(SKF_EnrollFinger(app, USER_TYPE, 5, &count), SAR_FINGER_IN_PROGRESS);
    EXPECT_EQ(count, 0u);

    // Three presentations through the `simtoken` command, as a user at the sensor would.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(runSimtoken({"finger", kSerial, "present", "5"}), 0);
    const EnrolOutcome out = pollEnrol(app, 5, 10);
    EXPECT_EQ(out.status, SAR_OK);
    EXPECT_EQ(out.counts, (std::vector<ULONG>{1, 2, 3}));

    const FingerInfo info = fingerInfo(app);
    ASSERT_EQ(info.status, SAR_OK);
    EXPECT_EQ(info.list, (std::vector<BYTE>{1, 1, 0, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(info.enrolled, 3u);
    EXPECT_EQ(info.captures, 3u);
    EXPECT_EQ(info.remaining, info.maxRetries);

    // The new finger is recognised by a verification.
    ASSERT_EQ(SKF_VerifyFingerInit(app, USER_TYPE), SAR_OK);
    present(kSerial, SensorKind::Finger, 5);
    ULONG finger = 0;
    EXPECT_EQ(SKF_TestFinger(app, USER_TYPE, &finger), SAR_OK);
    EXPECT_EQ(finger, 5u);
}

TEST_F(SkfFingerTest, FingerModeSetsTheCapturesNeeded)
{
    ASSERT_EQ(verifyPin(app, kUserPin), SAR_OK);
    ASSERT_EQ(SKF_SetFingerMode(dev, 1), SAR_OK);
    EXPECT_EQ(record(kSerial).fingers.captureMode, 1u);
    ASSERT_EQ(SKF_EnrollFingerInit(app, USER_TYPE, 9), SAR_OK);
    present(kSerial, SensorKind::Finger, 9);
    const EnrolOutcome out = pollEnrol(app, 9, 3);
    EXPECT_EQ(out.status, SAR_OK);
    EXPECT_EQ(out.counts, (std::vector<ULONG>{1}));
    EXPECT_TRUE(record(kSerial).fingers.isEnrolled(9));
}

struct EnrolCase
{
    const char *name;
    ULONG finger;
    std::vector<SensorEvent> presented;
    ULONG status;
    std::vector<ULONG> counts;
    bool enrolledAfter;
};

class SkfEnrolOutcomeTest : public SkfFingerTest, public ::testing::WithParamInterface<EnrolCase>
{
};

TEST_P(SkfEnrolOutcomeTest, EndsWithTheSensorsVerdict)
{
    const EnrolCase &c = GetParam();
    ASSERT_EQ(verifyPin(app, kUserPin), SAR_OK);
    ASSERT_EQ(SKF_SetFingerMode(dev, 3), SAR_OK);
    ASSERT_EQ(SKF_EnrollFingerInit(app, USER_TYPE, c.finger), SAR_OK);
    for (const SensorEvent &e : c.presented)
        present(kSerial, e.kind, e.finger);
    const EnrolOutcome out = pollEnrol(app, c.finger, 10);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.counts, c.counts);
    const KeyRecord k = record(kSerial);
    EXPECT_EQ(k.fingers.isEnrolled(static_cast<int>(c.finger)), c.enrolledAfter);
    EXPECT_EQ(k.fingers.remaining, k.fingers.maxRetries); // enrolment never counts a retry
    // The enrolment is over: another capture needs a new start.
    ULONG count = 0;
    EXPECT_EQ(SKF_EnrollFinger(app, USER_TYPE, c.finger, &count), SAR_NOTINITIALIZEERR);
}

const SensorEvent kFinger6{SensorKind::Finger, 6, 0};
const SensorEvent kFinger2{SensorKind::Finger, 2, 0};
const SensorEvent kUnknown{SensorKind::Unknown, 0, 0};
const SensorEvent kFail{SensorKind::Fail, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, SkfEnrolOutcomeTest,
    ::testing::Values(
        EnrolCase{"TargetAlreadyEnrolled", 1, {}, SAR_FINGER_ALREADY_ENROLLED, {0}, true},
        EnrolCase{
            "EnrolledFingerPresented", 6, {kFinger6, kFinger2}, SAR_FINGER_ALREADY_ENROLLED, {1, 1}, false},
        EnrolCase{
            "CaptureFails", 6, {kFinger6, kFinger6, kFail}, SAR_FINGER_CAPTURE_FAILED, {1, 2, 2}, false},
        EnrolCase{"AnotherFingerPresented",
                  6,
                  {kFinger6, {SensorKind::Finger, 7, 0}},
                  SAR_FINGER_CAPTURE_FAILED,
                  {1, 1},
                  false},
        EnrolCase{"UnknownFingersCount", 6, {kUnknown, kUnknown, kUnknown}, SAR_OK, {1, 2, 3}, true}),
    [](const auto &info) { return std::string(info.param.name); });

// Every status the fingerprint dialogs handle, played through the `simtoken` command: what one
// test call (after SKF_VerifyFingerInit) and one capture of an enrolment of finger 6 answer.
struct SensorCase
{
    const char *name;
    QStringList sensor; // arguments after "finger SERIAL"; none: nothing presented
    ULONG test;         // SKF_TestFinger
    ULONG testFinger;   // the finger number it reports
    bool counts;        // the test uses a fingerprint retry
    ULONG enrol;        // SKF_EnrollFinger
    ULONG captures;     // its capture count
};

class SkfSensorCommandTest : public SkfFingerTest, public ::testing::WithParamInterface<SensorCase>
{
};

TEST_P(SkfSensorCommandTest, PlaysTheStatus)
{
    const SensorCase &c = GetParam();
    const ULONG max = fingerInfo(app).maxRetries;
    auto play = [&] {
        if (!c.sensor.isEmpty()) {
            ASSERT_EQ(runSimtoken(QStringList{"finger", kSerial} + c.sensor), 0);
        }
    };

    ASSERT_EQ(SKF_VerifyFingerInit(app, USER_TYPE), SAR_OK);
    play();
    ULONG finger = 99;
    EXPECT_EQ(SKF_TestFinger(app, USER_TYPE, &finger), c.test);
    EXPECT_EQ(finger, c.testFinger);
    EXPECT_EQ(fingerInfo(app).remaining, c.counts ? max - 1 : max);

    ASSERT_EQ(runSimtoken({"finger", kSerial, "clear"}), 0);
    ASSERT_EQ(verifyPin(app, kUserPin), SAR_OK);
    ASSERT_EQ(SKF_SetFingerMode(dev, 3), SAR_OK);
    ASSERT_EQ(SKF_EnrollFingerInit(app, USER_TYPE, 6), SAR_OK);
    play();
    ULONG count = 99;
    EXPECT_EQ(SKF_EnrollFinger(app, USER_TYPE, 6, &count), c.enrol);
    EXPECT_EQ(count, c.captures);
    EXPECT_FALSE(record(kSerial).fingers.isEnrolled(6));
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, SkfSensorCommandTest,
    ::testing::Values(
        SensorCase{"NothingPresented", {}, SAR_FINGER_IN_PROGRESS, 0, false, SAR_FINGER_IN_PROGRESS, 0},
        SensorCase{"PresentedLater",
                   {"present", "2", "--after", "60000"},
                   SAR_FINGER_IN_PROGRESS,
                   0,
                   false,
                   SAR_FINGER_IN_PROGRESS,
                   0},
        SensorCase{"EnrolledFinger", {"present", "2"}, SAR_OK, 2, false, SAR_FINGER_ALREADY_ENROLLED, 0},
        SensorCase{"WrongFinger",
                   {"present", "7"},
                   SAR_FINGER_CAPTURE_FAILED,
                   0,
                   true,
                   SAR_FINGER_CAPTURE_FAILED,
                   0},
        SensorCase{
            "UnknownFinger", {"unknown"}, SAR_FINGER_CAPTURE_FAILED, 0, true, SAR_FINGER_IN_PROGRESS, 1},
        SensorCase{
            "FailedCapture", {"fail"}, SAR_FINGER_CAPTURE_FAILED, 0, false, SAR_FINGER_CAPTURE_FAILED, 0},
        SensorCase{"AlreadyEnrolled",
                   {"already-enrolled"},
                   SAR_FINGER_ALREADY_ENROLLED,
                   0,
                   false,
                   SAR_FINGER_ALREADY_ENROLLED,
                   0},
        SensorCase{
            "NotEnrolled", {"not-enrolled"}, SAR_FINGER_NOT_ENROLLED, 0, false, SAR_FINGER_NOT_ENROLLED, 0},
        SensorCase{"NotBound", {"not-bound"}, SAR_FINGER_NOT_BOUND, 0, false, SAR_FINGER_NOT_BOUND, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SkfFingerTest, ChangingFingersNeedsTheUsersLogin)
{
    EXPECT_EQ(SKF_EnrollFingerInit(app, USER_TYPE, 5), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(SKF_DeleteFinger(app, USER_TYPE, 1), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(SKF_UnblockFinger(app, USER_TYPE), SAR_USER_NOT_LOGGED_IN);
    // The administrator's login is not the user's.
    ASSERT_EQ(verifyPin(app, kSoPin, nullptr, ADMIN_TYPE), SAR_OK);
    EXPECT_EQ(SKF_DeleteFinger(app, USER_TYPE, 1), SAR_USER_NOT_LOGGED_IN);

    // Logged in, then logged out in the middle of an enrolment.
    ASSERT_EQ(verifyPin(app, kUserPin), SAR_OK);
    ASSERT_EQ(SKF_EnrollFingerInit(app, USER_TYPE, 5), SAR_OK);
    ASSERT_EQ(SKF_ClearSecureState(app), SAR_OK);
    present(kSerial, SensorKind::Finger, 5);
    ULONG count = 0;
    EXPECT_EQ(SKF_EnrollFinger(app, USER_TYPE, 5, &count), SAR_USER_NOT_LOGGED_IN);

    // A wrong PIN ends the login too; every handle of the key shares it.
    ASSERT_EQ(verifyPin(app, kUserPin), SAR_OK);
    HAPPLICATION other = openApp(connect(kSerial));
    EXPECT_EQ(SKF_DeleteFinger(other, USER_TYPE, 2), SAR_OK);
    EXPECT_EQ(verifyPin(app, "00000000"), static_cast<ULONG>(SAR_PIN_INCORRECT));
    EXPECT_EQ(SKF_DeleteFinger(other, USER_TYPE, 1), SAR_USER_NOT_LOGGED_IN);
    EXPECT_TRUE(record(kSerial).fingers.isEnrolled(1));
}

TEST_F(SkfFingerTest, DeletesFingers)
{
    ASSERT_EQ(verifyPin(app, kUserPin), SAR_OK);
    EXPECT_EQ(SKF_DeleteFinger(app, USER_TYPE, 2), SAR_OK);
    EXPECT_EQ(SKF_DeleteFinger(app, USER_TYPE, 2), SAR_FINGER_NOT_ENROLLED);
    EXPECT_EQ(fingerInfo(app).list, (std::vector<BYTE>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(SKF_DeleteFinger(app, USER_TYPE, 1), SAR_OK);
    EXPECT_EQ(fingerInfo(app).enrolled, 0u);
    // Nothing left to verify against.
    EXPECT_EQ(SKF_VerifyFingerInit(app, USER_TYPE), SAR_FINGER_NOT_ENROLLED);
}

TEST_F(SkfFingerTest, VerificationCountsWrongFingersUntilLockedAndUnblocks)
{
    const ULONG max = fingerInfo(app).maxRetries;
    ASSERT_GE(max, 2u);
    ASSERT_EQ(SKF_VerifyFingerInit(app, USER_TYPE), SAR_OK);
    ULONG finger = 99;
    EXPECT_EQ(SKF_TestFinger(app, USER_TYPE, &finger), SAR_FINGER_IN_PROGRESS);

    // A finger that is not enrolled: the comparison fails and a retry is counted.
    present(kSerial, SensorKind::Finger, 7);
    EXPECT_EQ(SKF_TestFinger(app, USER_TYPE, &finger), SAR_FINGER_CAPTURE_FAILED);
    EXPECT_EQ(finger, 0u);
    EXPECT_EQ(fingerInfo(app).remaining, max - 1);
    // Each verification reads one presentation.
    EXPECT_EQ(SKF_TestFinger(app, USER_TYPE, &finger), SAR_NOTINITIALIZEERR);

    // A failed capture counts nothing.
    ASSERT_EQ(SKF_VerifyFingerInit(app, USER_TYPE), SAR_OK);
    present(kSerial, SensorKind::Fail);
    EXPECT_EQ(SKF_TestFinger(app, USER_TYPE, &finger), SAR_FINGER_CAPTURE_FAILED);
    EXPECT_EQ(fingerInfo(app).remaining, max - 1);

    // The right finger answers with its number and restores the retries.
    ASSERT_EQ(SKF_VerifyFingerInit(app, USER_TYPE), SAR_OK);
    present(kSerial, SensorKind::Finger, 2);
    EXPECT_EQ(SKF_TestFinger(app, USER_TYPE, &finger), SAR_OK);
    EXPECT_EQ(finger, 2u);
    EXPECT_EQ(fingerInfo(app).remaining, max);

    // Wrong fingers until no retry is left.
    for (ULONG i = 0; i < max; ++i) {
        ASSERT_EQ(SKF_VerifyFingerInit(app, USER_TYPE), SAR_OK);
        present(kSerial, SensorKind::Unknown);
        EXPECT_EQ(SKF_TestFinger(app, USER_TYPE, &finger), SAR_FINGER_CAPTURE_FAILED);
    }
    EXPECT_EQ(fingerInfo(app).remaining, 0u);
    EXPECT_EQ(SKF_VerifyFingerInit(app, USER_TYPE), SAR_PIN_LOCKED);

    // The user unblocks the fingers after logging in with the PIN.
    EXPECT_EQ(SKF_UnblockFinger(app, USER_TYPE), SAR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(verifyPin(app, kUserPin), SAR_OK);
    EXPECT_EQ(SKF_UnblockFinger(app, USER_TYPE), SAR_OK);
    EXPECT_EQ(fingerInfo(app).remaining, max);
    EXPECT_EQ(SKF_VerifyFingerInit(app, USER_TYPE), SAR_OK);
}

TEST_F(SkfFingerTest, SensorGivesUpAfterItsTimeLimit)
{
    ::setenv("SIMTOKEN_SENSOR_TIMEOUT_MS", "150", 1);
    ASSERT_EQ(SKF_VerifyFingerInit(app, USER_TYPE), SAR_OK);
    ULONG finger = 0;
    EXPECT_EQ(waitForSensor([&] { return SKF_TestFinger(app, USER_TYPE, &finger); }), SAR_TIMEOUTERR);

    ASSERT_EQ(verifyPin(app, kUserPin), SAR_OK);
    ASSERT_EQ(SKF_EnrollFingerInit(app, USER_TYPE, 8), SAR_OK);
    ULONG count = 0;
    EXPECT_EQ(waitForSensor([&] { return SKF_EnrollFinger(app, USER_TYPE, 8, &count); }), SAR_TIMEOUTERR);
    EXPECT_EQ(record(kSerial).fingers.enrollFinger, 0);
}

TEST_F(SkfFingerTest, PresentationScheduledForLaterIsNotReadEarly)
{
    ASSERT_EQ(SKF_VerifyFingerInit(app, USER_TYPE), SAR_OK);
    ASSERT_EQ(store->presentSensor(kSerial, SensorKind::Finger, 1, 300), Status::Ok);
    ULONG finger = 0;
    EXPECT_EQ(SKF_TestFinger(app, USER_TYPE, &finger), SAR_FINGER_IN_PROGRESS);
    EXPECT_EQ(waitForSensor([&] { return SKF_TestFinger(app, USER_TYPE, &finger); }), SAR_OK);
    EXPECT_EQ(finger, 1u);
}

} // namespace
} // namespace simtoken::skftest
