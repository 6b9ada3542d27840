// The simulated key's SKF library through its C entry points: devices and the application,
// argument checks, the capability codes, damaged and pulled-out keys, exported symbols.
#include "BlockedKey.h"
#include "SkfFixture.h"
#include "store/KeyFile.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace simtoken::skftest {
namespace {

// Calls the library's C functions directly and checks their statuses, the buffers they fill and
// the key records left in the store. Most tests follow one path: create a key through the
// fixture's store, connect to get a device handle, open the application on it, then make the calls
// under test. Argument, capability and blocked-key checks are tables run by parameterised tests.
// Device lists are read in two calls, one for the size and one into a larger buffer filled with
// 'x', so the length and closing NULs must come from the library. The last test looks at the built
// library file itself.
std::vector<std::string> enumDev(BOOL present)
{
    ULONG size = 0;
    EXPECT_EQ(SKF_EnumDev(present, nullptr, &size), SAR_OK);
    std::vector<char> buf(size + 16, 'x');
    ULONG got = static_cast<ULONG>(buf.size());
    EXPECT_EQ(SKF_EnumDev(present, buf.data(), &got), SAR_OK);
    EXPECT_EQ(got, size);
    if (got > 0) {
        EXPECT_EQ(buf[got - 1], '\0');
        EXPECT_EQ(buf[got - 2], '\0'); // the list ends with a double NUL
    }
    return splitNames(buf.data(), got);
}

using SkfDeviceTest = SkfTest;

TEST_F(SkfDeviceTest, ListsPluggedKeysAndTheirSerialAndApplication)
{
    const std::string longSerial(32, 'L'); // fills the serial field without a terminating NUL
    createKey(longSerial);
    createKey("SIMB", Model::Fingerprint);
    createKey("SIMC", Model::Plain, 3, /*plugged=*/false);
    createKey("SIMD", Model::Plain, 3, true, /*initialised=*/false);

    // TRUE leaves out the unplugged SIMC, while FALSE lists it too. SIMD is not initialised but
    // still counts as a device. The comparison also fixes the order of the names.
    EXPECT_EQ(enumDev(TRUE),
              (std::vector<std::string>{"SIMKEY " + longSerial, "SIMKEY SIMB", "SIMKEY SIMD"}));
    EXPECT_EQ(enumDev(FALSE), (std::vector<std::string>{"SIMKEY " + longSerial, "SIMKEY SIMB", "SIMKEY SIMC",
                                                        "SIMKEY SIMD"}));

    // A buffer one byte short is refused with the size needed.
    ULONG size = 0;
    ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
    std::vector<char> small(size - 1);
    ULONG got = size - 1;
    EXPECT_EQ(SKF_EnumDev(TRUE, small.data(), &got), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(got, size);

    // The serial number sits at offset 162 of the packed structure.
    DEVHANDLE dev = connect(longSerial);
    DEVINFO info{};
    ASSERT_EQ(SKF_GetDevInfo(dev, &info), SAR_OK);
    const auto *raw = reinterpret_cast<const char *>(&info);
    // The explicit length of 32 is needed: with no NUL in the field, reading it as a C string
    // would run on into the bytes that follow.
    EXPECT_EQ(std::string(raw + 162, 32), longSerial);
    // The label is "Key " plus the serial, cut at 32 characters: the 4 of the prefix leave room
    // for 28 of the 32 L's. strnlen keeps the read inside the field, as a full label may have no
    // NUL.
    EXPECT_EQ(std::string(info.Label, strnlen(info.Label, sizeof info.Label)),
              "Key " + longSerial.substr(0, 28));
    EXPECT_EQ(std::string(info.Manufacturer), record(longSerial).manufacturer);
    const ULONG total = info.TotalSpace; // a packed field: read by value
    EXPECT_EQ(total, record(longSerial).totalStorage);

    // One application, "SIM APP", on an initialised key; none on the other.
    char apps[64];
    ULONG appSize = sizeof apps;
    ASSERT_EQ(SKF_EnumApplication(dev, apps, &appSize), SAR_OK);
    // Seven characters of "SIM APP", the NUL that ends the name and the NUL that ends the list
    // make 9.
    EXPECT_EQ(appSize, 9u);
    // Both strings are built with a length, because a plain C-string conversion would stop at the
    // first NUL and miss the second.
    EXPECT_EQ(std::string(apps, appSize), std::string("SIM APP\0\0", 9));

    DEVHANDLE blank = connect("SIMD");
    appSize = sizeof apps;
    // A key without an application gives an empty list with SAR_OK, not an error; the failure
    // comes only when the application is opened.
    EXPECT_EQ(SKF_EnumApplication(blank, apps, &appSize), SAR_OK);
    EXPECT_EQ(appSize, 0u);
    char appName[] = "SIM APP";
    HAPPLICATION app = nullptr;
    EXPECT_EQ(SKF_OpenApplication(blank, appName, &app), SAR_APPLICATION_NOT_EXISTS);
    char otherName[] = "OTHER APP";
    EXPECT_EQ(SKF_OpenApplication(dev, otherName, &app), SAR_APPLICATION_NOT_EXISTS);

    // A key in the store that is not plugged in does not connect.
    char absent[] = "SIMKEY SIMC";
    DEVHANDLE none = nullptr;
    EXPECT_EQ(SKF_ConnectDev(absent, &none), SAR_DEVICE_REMOVED);
    ULONG state = 99;
    // Asking for the state of an absent key succeeds and reports the absence in the output, unlike
    // SKF_ConnectDev, which fails. The starting value 99 shows that the state was really written.
    EXPECT_EQ(SKF_GetDevState(absent, &state), SAR_OK);
    EXPECT_EQ(state, static_cast<ULONG>(DEV_ABSENT_STATE));
    char present[] = "SIMKEY SIMB";
    EXPECT_EQ(SKF_GetDevState(present, &state), SAR_OK);
    EXPECT_EQ(state, static_cast<ULONG>(DEV_PRESENT_STATE));

    // Closed handles are refused afterwards.
    HAPPLICATION a = openApp(dev);
    EXPECT_EQ(SKF_CloseApplication(a), SAR_OK);
    ULONG retries = 0;
    EXPECT_EQ(verifyPin(a, kUserPin, &retries), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
    HAPPLICATION b = openApp(dev);
    // Disconnecting the device also ends the applications opened on it: b is never closed itself,
    // yet it is refused below.
    EXPECT_EQ(SKF_DisConnectDev(dev), SAR_OK);
    EXPECT_EQ(verifyPin(b, kUserPin, &retries), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
    EXPECT_EQ(SKF_GetDevInfo(dev, &info), SAR_INVALIDHANDLEERR);
}

TEST_F(SkfDeviceTest, EmptyStoreListsNoDevice)
{
    // Starts at a nonzero value, so the zero expected below must have been written by the library.
    ULONG size = 77;
    EXPECT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
    EXPECT_EQ(size, 0u);
    char buf[8] = {'x', 'x', 'x', 'x'};
    size = sizeof buf;
    EXPECT_EQ(SKF_EnumDev(TRUE, buf, &size), SAR_OK);
    EXPECT_EQ(size, 0u);
    // Even with a reported size of 0 the first byte becomes NUL, so a caller that walks the buffer
    // as a name list finds it empty instead of reading the 'x' filler.
    EXPECT_EQ(buf[0], '\0');
}

// ---- argument checks ----

struct Handles
{
    // Both handles belong to the same key, on which no PIN has been verified yet; a case that
    // needs a login has to make it itself.
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
};

struct ArgCase
{
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores, as GoogleTest requires.
    const char *name;
    // Makes the call under test and returns its status; it may also fold further checks into that
    // status, as FingerInfoShortList does.
    std::function<ULONG(Handles &)> call;
    ULONG expected;
};

class SkfArgumentTest : public SkfTest, public ::testing::WithParamInterface<ArgCase>
{
};

TEST_P(SkfArgumentTest, RefusedWithTheStandardStatus)
{
    // A model with a sensor is needed: on a plain key the fingerprint functions can answer
    // SAR_NOTSUPPORTYETERR, which would hide the status a case looks for.
    createKey("SIMARGS", Model::Fingerprint);
    Handles h;
    h.dev = connect("SIMARGS");
    h.app = openApp(h.dev);
    const KeyRecord before = record("SIMARGS");
    EXPECT_EQ(GetParam().call(h), GetParam().expected);
    // A refused call changes nothing on the key.
    const KeyRecord after = record("SIMARGS");
    // Several cases pass the wrong PIN "00000000" along with a bad argument. If such a call got as
    // far as comparing the PIN, this counter would drop.
    EXPECT_EQ(after.userPin.remaining, before.userPin.remaining);
    EXPECT_EQ(after.soPin.remaining, before.soPin.remaining);
    EXPECT_EQ(after.unblock.remaining, before.unblock.remaining);
    EXPECT_EQ(after.fingers.enrolled, before.fingers.enrolled);
}

// A non-null handle that the library did not issue, to tell the check for unknown handles from the
// one for null.
DEVHANDLE bogus()
{
    return reinterpret_cast<DEVHANDLE>(static_cast<std::uintptr_t>(0x1234));
}

// Names and PINs are local char arrays because the C functions take non-const strings, to which a
// literal cannot be passed in C++.
const ArgCase kArgCases[] = {
    {"EnumDevNullSize", [](Handles &) { return SKF_EnumDev(TRUE, nullptr, nullptr); }, SAR_INVALIDPARAMERR},
    {"ConnectNullName",
     [](Handles &) {
         DEVHANDLE d;
         return SKF_ConnectDev(nullptr, &d);
     },
     SAR_INVALIDPARAMERR},
    {"ConnectNullOut",
     [](Handles &) {
         char n[] = "SIMKEY SIMARGS";
         return SKF_ConnectDev(n, nullptr);
     },
     SAR_INVALIDPARAMERR},
    {"ConnectForeignName",
     [](Handles &) {
         // Ends in the serial of a key that exists and is plugged in, so the refusal is due to the
         // form of the name: it lacks the "SIMKEY " prefix.
         char n[] = "USB\\VID_1EA8&PID_3001\\SIMARGS";
         DEVHANDLE d;
         return SKF_ConnectDev(n, &d);
     },
     SAR_INVALIDPARAMERR},
    {"DevInfoNull", [](Handles &h) { return SKF_GetDevInfo(h.dev, nullptr); }, SAR_INVALIDPARAMERR},
    {"DevInfoBogusHandle",
     [](Handles &) {
         DEVINFO i;
         return SKF_GetDevInfo(bogus(), &i);
     },
     SAR_INVALIDHANDLEERR},
    {"DevInfoApplicationHandle",
     [](Handles &h) {
         DEVINFO i;
         // Device and application handles are not interchangeable, even for one key.
         // VerifyDeviceHandle checks the opposite mix-up.
         return SKF_GetDevInfo(h.app, &i);
     },
     SAR_INVALIDHANDLEERR},
    {"EnumAppNullSize", [](Handles &h) { return SKF_EnumApplication(h.dev, nullptr, nullptr); },
     SAR_INVALIDPARAMERR},
    {"EnumAppShortBuffer",
     [](Handles &h) {
         // Four bytes cannot hold the 9-byte list that an initialised key returns.
         char b[4];
         ULONG n = sizeof b;
         return SKF_EnumApplication(h.dev, b, &n);
     },
     SAR_BUFFER_TOO_SMALL},
    {"OpenAppNullName",
     [](Handles &h) {
         HAPPLICATION a;
         return SKF_OpenApplication(h.dev, nullptr, &a);
     },
     SAR_INVALIDPARAMERR},
    {"VerifyNullPin",
     [](Handles &h) {
         ULONG r;
         return SKF_VerifyPIN(h.app, USER_TYPE, nullptr, &r);
     },
     SAR_INVALIDPARAMERR},
    {"VerifyNullRetries",
     [](Handles &h) {
         char p[] = "00000000";
         return SKF_VerifyPIN(h.app, USER_TYPE, p, nullptr);
     },
     SAR_INVALIDPARAMERR},
    {"VerifyBadType",
     [](Handles &h) {
         char p[] = "00000000";
         ULONG r;
         return SKF_VerifyPIN(h.app, 7, p, &r);
     },
     SAR_USER_TYPE_INVALID},
    {"VerifyDeviceHandle",
     [](Handles &h) {
         char p[] = "00000000";
         ULONG r;
         return SKF_VerifyPIN(h.dev, USER_TYPE, p, &r);
     },
     SAR_INVALIDHANDLEERR},
    {"VerifyNullHandle",
     [](Handles &) {
         char p[] = "00000000";
         ULONG r;
         return SKF_VerifyPIN(nullptr, USER_TYPE, p, &r);
     },
     SAR_INVALIDHANDLEERR},
    {"ChangePinNullNew",
     [](Handles &h) {
         // The old PIN is the right one, which leaves the missing new PIN as the reason for the
         // refusal.
         char p[] = "12345678";
         ULONG r;
         return SKF_ChangePIN(h.app, USER_TYPE, p, nullptr, &r);
     },
     SAR_INVALIDPARAMERR},
    {"FingerModeZero", [](Handles &h) { return SKF_SetFingerMode(h.dev, 0); }, SAR_INVALIDPARAMERR},
    {"FingerModeEleven", [](Handles &h) { return SKF_SetFingerMode(h.dev, 11); }, SAR_INVALIDPARAMERR},
    {"EnrollAdminFingers", [](Handles &h) { return SKF_EnrollFingerInit(h.app, ADMIN_TYPE, 3); },
     SAR_USER_TYPE_INVALID},
    {"EnrollFingerZero", [](Handles &h) { return SKF_EnrollFingerInit(h.app, USER_TYPE, 0); },
     SAR_INVALIDPARAMERR},
    {"EnrollFingerEleven", [](Handles &h) { return SKF_EnrollFingerInit(h.app, USER_TYPE, 11); },
     SAR_INVALIDPARAMERR},
    {"EnrollNullCount", [](Handles &h) { return SKF_EnrollFinger(h.app, USER_TYPE, 3, nullptr); },
     SAR_INVALIDPARAMERR},
    {"EnrollWithoutInit",
     [](Handles &h) {
         char p[] = "12345678";
         ULONG r, c;
         // The login comes first because a capture without it is answered with
         // SAR_USER_NOT_LOGGED_IN, which would hide the missing SKF_EnrollFingerInit.
         SKF_VerifyPIN(h.app, USER_TYPE, p, &r);
         return SKF_EnrollFinger(h.app, USER_TYPE, 3, &c);
     },
     SAR_NOTINITIALIZEERR},
    {"TestWithoutInit",
     [](Handles &h) {
         ULONG f;
         // No login is needed here: testing a finger requires SKF_VerifyFingerInit but not the
         // PIN.
         return SKF_TestFinger(h.app, USER_TYPE, &f);
     },
     SAR_NOTINITIALIZEERR},
    {"TestNullFinger", [](Handles &h) { return SKF_TestFinger(h.app, USER_TYPE, nullptr); },
     SAR_INVALIDPARAMERR},
    {"FingerInfoNullLength",
     [](Handles &h) {
         ULONG a, b, c, d;
         BYTE l[16];
         return SKF_GetFingerInfo(h.app, USER_TYPE, &a, &b, &c, &d, l, nullptr);
     },
     SAR_INVALIDPARAMERR},
    {"FingerInfoShortList",
     [](Handles &h) {
         ULONG a, b, c, d;
         BYTE l[9];
         ULONG n = sizeof l;
         ULONG rv = SKF_GetFingerInfo(h.app, USER_TYPE, &a, &b, &c, &d, l, &n);
         // The list takes one byte for each of 10 fingers, so 9 bytes are one short. The size
         // written back is checked as well, and a wrong one is turned into SAR_FAIL so that the
         // single status comparison catches it.
         return rv == SAR_BUFFER_TOO_SMALL && n == 10 ? rv : SAR_FAIL;
     },
     SAR_BUFFER_TOO_SMALL},
    {"CapsNullOut", [](Handles &h) { return MKF_GetDeviceCaps(h.dev, nullptr, nullptr, nullptr); },
     SAR_INVALIDPARAMERR},
    {"RequestNull", [](Handles &h) { return SKF_GenRemoteUnblockRequest(h.app, nullptr, 8); },
     SAR_INVALIDPARAMERR},
    {"RequestShort",
     [](Handles &h) {
         // One byte less than the 8-byte request.
         BYTE b[7];
         return SKF_GenRemoteUnblockRequest(h.app, b, sizeof b);
     },
     SAR_BUFFER_TOO_SMALL},
    {"ResponseNull",
     [](Handles &h) {
         ULONG r;
         return SKF_RemoteUnblockPIN(h.app, nullptr, 16, &r);
     },
     SAR_INVALIDPARAMERR},
    {"ResponseEmpty",
     [](Handles &h) {
         BYTE b[16] = {};
         ULONG r;
         // The buffer is valid, so the zero length alone causes the refusal.
         return SKF_RemoteUnblockPIN(h.app, b, 0, &r);
     },
     SAR_INVALIDPARAMERR},
    {"ResponseNullRetries",
     [](Handles &h) {
         BYTE b[16] = {};
         return SKF_RemoteUnblockPIN(h.app, b, sizeof b, nullptr);
     },
     SAR_INVALIDPARAMERR},
    {"ResponseWithoutRequest",
     [](Handles &h) {
         BYTE b[16] = {};
         ULONG r;
         // Pointers and length are acceptable here; what is missing is an earlier
         // SKF_GenRemoteUnblockRequest. The test body also checks that such a response uses up
         // none of the unblock tries.
         return SKF_RemoteUnblockPIN(h.app, b, sizeof b, &r);
     },
     SAR_NOTINITIALIZEERR},
};

// Names each test after its row, so a failure shows the case and not just an index.
INSTANTIATE_TEST_SUITE_P(Cases, SkfArgumentTest, ::testing::ValuesIn(kArgCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- capability ----

struct CapsCase
{
    Model model;
    ULONG caps;
};

class SkfCapsTest : public SkfTest, public ::testing::WithParamInterface<CapsCase>
{
};

TEST_P(SkfCapsTest, CapabilityCodeFollowsTheModel)
{
    createKey("SIMCAPS", GetParam().model);
    DEVHANDLE dev = connect("SIMCAPS");
    std::vector<BYTE> work(2048);
    // reserved starts at 99 to prove that the library sets it to 0.
    ULONG reserved = 99, caps = 0;
    ASSERT_EQ(MKF_GetDeviceCaps(dev, work.data(), &reserved, &caps), SAR_OK);
    EXPECT_EQ(caps, GetParam().caps);
    EXPECT_EQ(reserved, 0u);
    // Keys without a sensor have no fingerprint functions.
    HAPPLICATION app = openApp(dev);
    // One expected status serves both calls below. The vein model counts as having a sensor, just
    // like the fingerprint model.
    ULONG expected = GetParam().model == Model::Plain ? SAR_NOTSUPPORTYETERR : SAR_OK;
    EXPECT_EQ(SKF_SetFingerMode(dev, 3), expected);
    EXPECT_EQ(fingerInfo(app).status, expected);
}

INSTANTIATE_TEST_SUITE_P(Models, SkfCapsTest,
                         ::testing::Values(CapsCase{Model::Plain, MKF_CAP_PLAIN},
                                           CapsCase{Model::Fingerprint, MKF_CAP_FINGERPRINT},
                                           CapsCase{Model::Vein, MKF_CAP_FINGER_VEIN}));

// ---- damaged and pulled-out keys ----

TEST_F(SkfDeviceTest, DamagedKeyFileIsAnUnusableKey)
{
    createKey("SIMBAD");
    createKey("SIMGOOD");
    QFile f(QString::fromStdString(store->keyPath("SIMBAD").string()));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray text = f.readAll();
    // Half of the text is no longer a complete key record, while the file itself still exists and
    // can be opened.
    f.resize(text.size() / 2); // truncated in the middle of a write by some other program
    f.close();

    // Still listed and connected (it answers on the bus), but every call that reads it fails.
    EXPECT_EQ(enumDev(TRUE), (std::vector<std::string>{"SIMKEY SIMBAD", "SIMKEY SIMGOOD"}));
    // Connecting succeeds because it does not depend on the damaged record; the failures start
    // with the calls that read it.
    DEVHANDLE bad = connect("SIMBAD");
    DEVINFO info{};
    EXPECT_EQ(SKF_GetDevInfo(bad, &info), SAR_FILEERR);
    char apps[64];
    ULONG size = sizeof apps;
    EXPECT_EQ(SKF_EnumApplication(bad, apps, &size), SAR_FILEERR);
    ULONG caps = 0;
    EXPECT_EQ(MKF_GetDeviceCaps(bad, nullptr, nullptr, &caps), SAR_FILEERR);
    // The other key is unaffected.
    EXPECT_EQ(SKF_GetDevInfo(connect("SIMGOOD"), &info), SAR_OK);
}

// A key file replaced by a FIFO, or a key whose lock another process holds: the calls that read
// the key answer (SAR_FILEERR for the file that is no key file, SAR_TIMEOUTERR for the key that
// did not answer in time) instead of waiting for good; the other key keeps working.
struct BlockedCase
{
    test::Blocker blocker;
    // Expected from both calls below that read the blocked key.
    ULONG status;
};

class SkfBlockedKeyTest : public SkfTest, public ::testing::WithParamInterface<BlockedCase>
{
};

TEST_P(SkfBlockedKeyTest, AnswersInsteadOfWaiting)
{
    createKey("SIMBLOCK", Model::Fingerprint);
    createKey("SIMGOOD");
    // Connects before the key is blocked, so that the checks below concern calls on a handle that
    // is already open.
    const DEVHANDLE dev = connect("SIMBLOCK");
    test::BlockedKey blocked(*store, "SIMBLOCK", GetParam().blocker);
    ASSERT_TRUE(blocked.ok());

    // Listing still includes the blocked key, so one key that does not answer cannot hide the
    // others from the caller.
    EXPECT_EQ(blocked.answerOf([] { return enumDev(TRUE); }),
              (std::vector<std::string>{"SIMKEY SIMBLOCK", "SIMKEY SIMGOOD"}));
    EXPECT_EQ(blocked.answerOf([&] {
        DEVINFO info{};
        return SKF_GetDevInfo(dev, &info);
    }),
              GetParam().status);
    EXPECT_EQ(blocked.answerOf([&] {
        ULONG caps = 0;
        return MKF_GetDeviceCaps(dev, nullptr, nullptr, &caps);
    }),
              GetParam().status);
    DEVINFO info{};
    // Made while the first key is still blocked, to show that its trouble does not spread to other
    // keys.
    EXPECT_EQ(SKF_GetDevInfo(connect("SIMGOOD"), &info), SAR_OK);
}

INSTANTIATE_TEST_SUITE_P(Blockers, SkfBlockedKeyTest,
                         ::testing::Values(BlockedCase{test::Blocker::FifoKeyFile, SAR_FILEERR},
                                           BlockedCase{test::Blocker::LockHeldElsewhere, SAR_TIMEOUTERR}),
                         [](const auto &info) { return std::string(test::blockerName(info.param.blocker)); });

TEST_F(SkfDeviceTest, PulledKeyFailsCleanlyAndForgetsItsLogin)
{
    createKey("SIMPULL", Model::Fingerprint);
    DEVHANDLE dev = connect("SIMPULL");
    HAPPLICATION app = openApp(dev);
    ASSERT_EQ(verifyPin(app, kUserPin), SAR_OK);
    ASSERT_EQ(SKF_SetFingerMode(dev, 3), SAR_OK);
    ASSERT_EQ(SKF_EnrollFingerInit(app, USER_TYPE, 4), SAR_OK);
    present("SIMPULL", SensorKind::Finger, 4);
    ULONG count = 0;
    // One of the three captures needed is read, which leaves the enrolment pending and the user
    // logged in at the moment the key is pulled.
    ASSERT_EQ(SKF_EnrollFinger(app, USER_TYPE, 4, &count), SAR_FINGER_IN_PROGRESS);
    ASSERT_EQ(count, 1u);

    // Pulled out in the middle of the enrolment.
    ASSERT_EQ(store->unplug("SIMPULL"), Status::Ok);
    // With a finger waiting at the sensor, the refusal below can only come from the missing key;
    // an empty sensor would be reported as still in progress.
    present("SIMPULL", SensorKind::Finger, 4);
    EXPECT_EQ(SKF_EnrollFinger(app, USER_TYPE, 4, &count), SAR_DEVICE_REMOVED);
    ULONG retries = 0;
    // The PIN is wrong on purpose: had it been compared, the counter would have gone from 3 to 2.
    EXPECT_EQ(verifyPin(app, "wrong-pin", &retries), static_cast<ULONG>(SAR_DEVICE_REMOVED));
    EXPECT_EQ(record("SIMPULL").userPin.remaining, 3u); // nothing was counted
    DEVINFO info{};
    EXPECT_EQ(SKF_GetDevInfo(dev, &info), SAR_DEVICE_REMOVED);
    EXPECT_FALSE(record("SIMPULL").fingers.isEnrolled(4));

    // Plugged in again: the old handles stay dead; a new connection starts logged out.
    ASSERT_EQ(store->plug("SIMPULL"), Status::Ok);
    // A handle belongs to one plugging of the key, so the return of the same serial does not
    // revive it.
    EXPECT_EQ(SKF_GetDevInfo(dev, &info), SAR_DEVICE_REMOVED);
    DEVHANDLE again = connect("SIMPULL");
    HAPPLICATION app2 = openApp(again);
    EXPECT_EQ(SKF_GetDevInfo(again, &info), SAR_OK);
    // Used as a login probe: the PIN verified before the key was pulled must not carry over to the
    // new connection.
    EXPECT_EQ(SKF_EnrollFingerInit(app2, USER_TYPE, 4), SAR_USER_NOT_LOGGED_IN);

    // Pulled and plugged in again between two calls: still another plugging of the key. (The
    // old bus file is held open so that the new one cannot take over its inode.)
    ASSERT_EQ(verifyPin(app2, kUserPin), SAR_OK);
    const int oldBus = ::open(store->busFile("SIMPULL").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(oldBus, 0);
    ASSERT_EQ(store->unplug("SIMPULL"), Status::Ok);
    ASSERT_EQ(store->plug("SIMPULL"), Status::Ok);
    ::close(oldBus);
    // No library call was made while the key was out, so its absence was never seen. The library
    // has to recognise that the bus file now stands for another plugging.
    EXPECT_EQ(SKF_GetDevInfo(again, &info), SAR_DEVICE_REMOVED);
    HAPPLICATION app3 = openApp(connect("SIMPULL"));
    // app2 was logged in just before the key was pulled, so a login kept by serial number alone
    // would let this call through.
    EXPECT_EQ(SKF_EnrollFingerInit(app3, USER_TYPE, 4), SAR_USER_NOT_LOGGED_IN);
}

TEST_F(SkfDeviceTest, OnlyTheEntryPointsAreExported)
{
    const std::string lib = binPath("libsimtoken-skf.so");
    // RTLD_NOW resolves the library's undefined functions at once, so one that cannot be found
    // fails here and not at a later call.
    void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    for (const char *name :
         {"SKF_EnumDev", "SKF_ConnectDev", "SKF_GetDevInfo", "SKF_EnumApplication", "SKF_OpenApplication",
          "SKF_VerifyPIN", "SKF_ClearSecureState", "SKF_SetFingerMode", "SKF_EnrollFingerInit",
          "SKF_EnrollFinger", "SKF_VerifyFingerInit", "SKF_TestFinger", "SKF_DeleteFinger",
          "SKF_GetFingerInfo", "SKF_UnblockFinger", "MKF_GetDeviceCaps", "SKF_GenRemoteUnblockRequest",
          "SKF_RemoteUnblockPIN"})
        EXPECT_NE(dlsym(h, name), nullptr) << name;
    dlclose(h);

    QProcess nm;
    // -D reads the dynamic symbol table, the names other programs can link to, and --defined-only
    // drops those the library merely imports, which would fail the prefix check.
    nm.start("nm", {"-D", "--defined-only", QString::fromStdString(lib)});
    // Without a working nm only the rest of the test is skipped; the lookups above have already
    // been checked.
    if (!nm.waitForFinished(30000) || nm.exitCode() != 0)
        GTEST_SKIP() << "nm is not available";
    const QStringList lines = QString::fromUtf8(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // An empty listing would let the loop below pass without checking anything.
    ASSERT_FALSE(lines.isEmpty());
    for (const QString &line : lines) {
        // nm prints address, type and name separated by spaces, so the last field is the name:
        // "0000000000001139 T SKF_EnumDev" gives "SKF_EnumDev".
        const QString symbol = line.section(' ', -1);
        // The check goes by prefix, so a new SKF_ or MKF_ function passes without a change here,
        // while an exported helper or C++ symbol fails.
        EXPECT_TRUE(symbol.startsWith("SKF_") || symbol.startsWith("MKF_")) << symbol.toStdString();
    }
}

} // namespace
} // namespace simtoken::skftest
