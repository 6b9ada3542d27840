// The simulated key's PKCS#11 module, loaded with dlopen as a token library loads it.
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>

// The fixture pulls in pkcs11.h, whose field-name macros must come after the other headers.
#include "BlockedKey.h"
#include "ModuleFixture.h"

using namespace simtoken;
using namespace simtoken::test;

namespace {

// Checks the module from a caller's side: keys are prepared through the KeyStore or the simtoken
// command, the PKCS#11 functions and the extra calls getPinInfo and setTokenLabel are made, and
// return codes, token flags and stored records are compared. The store and the module meet in the
// key files under SIMTOKEN_HOME, so a change made on one side must show on the other at its next
// call. Slots are listed in order of serial, which is how tests with two keys know which one
// list[0] is. The demo key suites share one folder made up front, while the other tests start from
// an empty one.
class Pkcs11Test : public ModuleTest
{
};

TEST_F(Pkcs11Test, WrongPinsCountDownToLockedAndRightPinResets)
{
    createKey("LOCK0001", Model::Plain, 3);
    const CK_SLOT_ID slot = onlySlot();
    const CK_SESSION_HANDLE h = open(slot);
    // With no wrong PIN entered yet, none of the three warning flags may be set.
    EXPECT_FALSE(tokenFlags(slot) & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED));

    EXPECT_EQ(login(h, "00000000"), CKR_PIN_INCORRECT);
    // COUNT_LOW says that a wrong PIN was entered since the last right one, not that one try is
    // left. One miss out of three leaves two tries, so FINAL_TRY must still be clear.
    EXPECT_EQ(tokenFlags(slot) & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY), CKF_USER_PIN_COUNT_LOW);
    // A right PIN resets the counter.
    EXPECT_EQ(login(h, "12345678"), CKR_OK);
    EXPECT_EQ(f->C_Logout(h), CKR_OK);
    EXPECT_FALSE(tokenFlags(slot) & CKF_USER_PIN_COUNT_LOW);

    EXPECT_EQ(login(h, "00000000"), CKR_PIN_INCORRECT);
    // Two misses since the reset leave 3 - 2 = 1 try. Had the right PIN not reset the counter,
    // this would be the third miss and would lock the key here.
    EXPECT_EQ(login(h, "00000000"), CKR_PIN_INCORRECT);
    EXPECT_TRUE(tokenFlags(slot) & CKF_USER_PIN_FINAL_TRY);
    // remaining, maxRetries and locked start at values other than the expected ones, so an output
    // that the call leaves unset is caught.
    CK_ULONG remaining = 9, maxRetries = 9;
    CK_BBOOL locked = CK_TRUE, defaultPin = CK_TRUE;
    ASSERT_EQ(m_->getPinInfo(slot, CKU_USER, &remaining, &maxRetries, &locked, &defaultPin), CKR_OK);
    EXPECT_EQ(remaining, 1u);
    EXPECT_EQ(maxRetries, 3u);
    EXPECT_EQ(locked, CK_FALSE);

    // The miss that uses up the last try already answers CKR_PIN_LOCKED instead of
    // CKR_PIN_INCORRECT. After it the right PIN is refused as well.
    EXPECT_EQ(login(h, "00000000"), CKR_PIN_LOCKED);
    EXPECT_TRUE(tokenFlags(slot) & CKF_USER_PIN_LOCKED);
    EXPECT_EQ(login(h, "12345678"), CKR_PIN_LOCKED);
    ASSERT_EQ(m_->getPinInfo(slot, CKU_USER, &remaining, &maxRetries, &locked, &defaultPin), CKR_OK);
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(locked, CK_TRUE);
    // The SO PIN has its own counter.
    ASSERT_EQ(m_->getPinInfo(slot, CKU_SO, &remaining, &maxRetries, &locked, &defaultPin), CKR_OK);
    EXPECT_EQ(remaining, 3u);
    EXPECT_EQ(locked, CK_FALSE);
}

TEST_F(Pkcs11Test, SoUnblocksLockedUserPinWithInitPin)
{
    // One retry in all, so a single wrong PIN locks the user PIN at once.
    createKey("LOCK0002", Model::Plain, 1);
    const CK_SLOT_ID slot = onlySlot();
    const CK_SESSION_HANDLE h = open(slot);
    EXPECT_EQ(login(h, "bad-pin!"), CKR_PIN_LOCKED);
    ASSERT_EQ(login(h, "admin1234", CKU_SO), CKR_OK);
    std::string newPin = "55555555";
    // The PIN text is good and only the length passed, 3, is out of range. The refusal leaves the
    // SO logged in, so the next call can succeed without a new login.
    EXPECT_EQ(f->C_InitPIN(h, reinterpret_cast<CK_UTF8CHAR_PTR>(newPin.data()), 3), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(f->C_InitPIN(h, reinterpret_cast<CK_UTF8CHAR_PTR>(newPin.data()), newPin.size()), CKR_OK);
    // PKCS#11 does not let SO and user be logged in to a token together, so the SO has to leave
    // before the new user PIN is tried.
    EXPECT_EQ(f->C_Logout(h), CKR_OK);
    EXPECT_FALSE(tokenFlags(slot) & CKF_USER_PIN_LOCKED);
    EXPECT_EQ(login(h, newPin), CKR_OK);
}

TEST_F(Pkcs11Test, UninitialisedKeyRefusesUserLoginUntilSoSetsThePin)
{
    // Built by hand because createKey gives a key that already accepts a user PIN. This one has an
    // SO PIN and an enrolled finger but is not initialised, so both ways of user login must be
    // refused.
    KeyRecord k = makeKeyRecord("UNINIT01", Model::Fingerprint);
    k.initialised = false;
    setPin(k.soPin, "admin1234");
    k.fingers.enrolled[0] = true;
    ASSERT_EQ(store->create(k), Status::Ok);
    ASSERT_EQ(store->plug("UNINIT01"), Status::Ok);
    const CK_SLOT_ID slot = onlySlot();
    EXPECT_FALSE(tokenFlags(slot) & (CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED));
    const CK_SESSION_HANDLE h = open(slot);
    EXPECT_EQ(login(h, "12345678"), CKR_USER_PIN_NOT_INITIALIZED);
    EXPECT_EQ(f->C_Login(h, CKU_USER, nullptr, 0), CKR_USER_PIN_NOT_INITIALIZED); // no wait for a finger
    ASSERT_EQ(login(h, "admin1234", CKU_SO), CKR_OK);
    std::string pin = "13572468";
    ASSERT_EQ(f->C_InitPIN(h, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()), CKR_OK);
    ASSERT_EQ(f->C_Logout(h), CKR_OK);
    // Both flags appear together after C_InitPIN; no C_InitToken is needed on the way.
    EXPECT_EQ(tokenFlags(slot) & (CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED),
              CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED);
    EXPECT_EQ(login(h, pin), CKR_OK);
}

TEST_F(Pkcs11Test, FirstUserPinChangeClearsDefaultPinFlag)
{
    createKey("DEFPIN01", Model::Plain, 5, true);
    const CK_SLOT_ID slot = onlySlot();
    EXPECT_TRUE(tokenFlags(slot) & CKF_USER_PIN_TO_BE_CHANGED);
    CK_ULONG remaining, maxRetries;
    CK_BBOOL locked, defaultPin = CK_FALSE;
    ASSERT_EQ(m_->getPinInfo(slot, CKU_USER, &remaining, &maxRetries, &locked, &defaultPin), CKR_OK);
    EXPECT_EQ(defaultPin, CK_TRUE);

    std::string oldPin = "12345678", newPin = "87654321", shortPin = "123";
    // The strings are taken by non-const reference because CK_UTF8CHAR_PTR points to writable
    // bytes.
    auto setPin = [&](CK_SESSION_HANDLE h, std::string &o, std::string &n) {
        return f->C_SetPIN(h, reinterpret_cast<CK_UTF8CHAR_PTR>(o.data()), o.size(),
                           reinterpret_cast<CK_UTF8CHAR_PTR>(n.data()), n.size());
    };
    const CK_SESSION_HANDLE ro = open(slot, false);
    // Both PINs are good here, so the refusal comes from the read-only session alone.
    EXPECT_EQ(setPin(ro, oldPin, newPin), CKR_SESSION_READ_ONLY);
    const CK_SESSION_HANDLE rw = open(slot, true);
    EXPECT_EQ(setPin(rw, oldPin, shortPin), CKR_PIN_LEN_RANGE);
    // Only a change that succeeds may clear the flag. A new PIN that is too short and, below, a
    // wrong old PIN both leave it set.
    EXPECT_TRUE(tokenFlags(slot) & CKF_USER_PIN_TO_BE_CHANGED);
    EXPECT_EQ(setPin(rw, newPin, newPin), CKR_PIN_INCORRECT);
    EXPECT_TRUE(tokenFlags(slot) & CKF_USER_PIN_TO_BE_CHANGED);
    EXPECT_EQ(setPin(rw, oldPin, newPin), CKR_OK);
    EXPECT_FALSE(tokenFlags(slot) & CKF_USER_PIN_TO_BE_CHANGED);
    ASSERT_EQ(m_->getPinInfo(slot, CKU_USER, &remaining, &maxRetries, &locked, &defaultPin), CKR_OK);
    EXPECT_EQ(defaultPin, CK_FALSE);
    // The count is full after the change, whatever the wrong old PIN above has cost.
    EXPECT_EQ(remaining, 5u);
    EXPECT_EQ(login(rw, oldPin), CKR_PIN_INCORRECT);
    EXPECT_EQ(login(rw, newPin), CKR_OK);
}

TEST_F(Pkcs11Test, PulledKeyEndsItsSessionsAndReturnsAsNewDeviceAtItsSlot)
{
    createKey("PLUG0001");
    createKey("PLUG0002");
    auto list = slotList();
    ASSERT_EQ(list.size(), 2u);
    const CK_SESSION_HANDLE h = open(list[0]);
    ASSERT_EQ(login(h, "12345678"), CKR_OK);
    // A session on the second key, opened before the pull, serves to show that the pull ends the
    // sessions of one key and not those of its neighbour.
    const CK_SESSION_HANDLE other = open(list[1]);

    ASSERT_EQ(store->unplug("PLUG0001"), Status::Ok);
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE tmpl{CKA_CLASS, &cls, sizeof cls};
    // The first call after the pull may report the removal itself or already treat the handle as
    // unknown. From the second call on, only the invalid handle is accepted.
    const CK_RV first = f->C_FindObjectsInit(h, &tmpl, 1);
    EXPECT_TRUE(first == CKR_DEVICE_REMOVED || first == CKR_SESSION_HANDLE_INVALID) << first;
    CK_SESSION_INFO info{};
    EXPECT_EQ(f->C_GetSessionInfo(h, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(login(h, "12345678"), CKR_SESSION_HANDLE_INVALID);
    // The other key is untouched.
    EXPECT_EQ(f->C_GetSessionInfo(other, &info), CKR_OK);
    // slotList asks for slots with a token present, so the pulled key drops out while the other
    // one keeps its number instead of moving up.
    EXPECT_EQ(slotList(), std::vector<CK_SLOT_ID>{list[1]});
    CK_TOKEN_INFO tinfo{};
    // The slot of a pulled key may be unknown or just empty; both answers are accepted.
    const CK_RV gone = f->C_GetTokenInfo(list[0], &tinfo);
    EXPECT_TRUE(gone == CKR_SLOT_ID_INVALID || gone == CKR_TOKEN_NOT_PRESENT) << gone;

    ASSERT_EQ(store->plug("PLUG0001"), Status::Ok);
    auto again = slotList();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1], list[1]); // the key that stayed keeps its slot
    EXPECT_EQ(again[0], list[0]); // the re-plugged key is found at its slot number again,
    EXPECT_EQ(f->C_GetSessionInfo(h, &info), CKR_SESSION_HANDLE_INVALID); // as a new device
    const CK_SESSION_HANDLE fresh = open(again[0]);                       // that starts logged out
    ASSERT_EQ(f->C_GetSessionInfo(fresh, &info), CKR_OK);
    // The user was logged in on this key before the pull, so a public session shows that the login
    // did not survive it.
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
}

// Another program (NSS in a browser) is told a key's slot number by the monitor: the number must
// not depend on the order in which a process met the keys.
TEST_F(Pkcs11Test, SlotNumbersFollowTheKeyNotTheOrderItWasMet)
{
    auto serialAt = [&](CK_SLOT_ID slot) {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
        // serialNumber is a blank-padded field without a terminating null, so the length is given:
        // the test serials have 8 characters.
        return std::string(reinterpret_cast<const char *>(info.serialNumber), 8);
    };
    createKey("ORDER001");
    // Listing the slots between the two plugs makes the module meet ORDER001 before ORDER002 in
    // this first run.
    ASSERT_EQ(slotList().size(), 1u);
    createKey("ORDER002");
    std::map<std::string, CK_SLOT_ID> first;
    for (const CK_SLOT_ID slot : slotList())
        first[serialAt(slot)] = slot;
    ASSERT_EQ(first.size(), 2u);

    // A new start of the module (as in another process) meeting the second key first.
    ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
    // With ORDER001 away, the restarted module meets ORDER002 alone. A number given out in order
    // of arrival would now differ from the one noted in first.
    ASSERT_EQ(store->unplug("ORDER001"), Status::Ok);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    const auto alone = slotList();
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0], first["ORDER002"]);
    ASSERT_EQ(store->plug("ORDER001"), Status::Ok);
    // With both keys back, the slot numbers must match the first run although the order of meeting
    // was reversed.
    for (const CK_SLOT_ID slot : slotList())
        EXPECT_EQ(slot, first[serialAt(slot)]);
}

TEST_F(Pkcs11Test, PullDuringSensorWaitEndsTheLogin)
{
    createKey("FPULL001", Model::Fingerprint);
    const CK_SESSION_HANDLE h = open(onlySlot());
    QElapsedTimer timer;
    timer.start();
    // The command pulls the key while the login waits for a finger.
    QProcess puller;
    // C_Login blocks this thread, so the pull comes from another process. The sleep of 0.3 s lets
    // the login reach its wait first, and exec puts the command in the shell's place, so puller
    // follows simtoken itself.
    puller.start("/bin/sh", {"-c", QString("sleep 0.3; exec '%1' --home '%2' remove FPULL001")
                                       .arg(QString::fromStdString(binPath("simtoken")), home_.path())});
    // A null PIN of length 0 asks for login over the protected path, here the fingerprint sensor.
    const CK_RV rv = f->C_Login(h, CKU_USER, nullptr, 0);
    EXPECT_TRUE(rv == CKR_DEVICE_REMOVED || rv == CKR_SESSION_HANDLE_INVALID) << rv;
    // The limit leaves room for the sleep, the start of the command and the noticing of the pull,
    // and it fails a login that goes on waiting for a finger after the key has gone.
    EXPECT_LT(timer.elapsed(), 5000);
    puller.waitForFinished();
}

// One event at the sensor and the answer C_Login owes to it. counts stands apart from expected
// because a failed login need not cost a retry: a failed capture ends the login but leaves the
// count alone.
struct FingerCase
{
    const char *name;
    // Empty means that nothing is presented and the login runs into the sensor timeout.
    QStringList sensor; // arguments after "finger SERIAL"
    CK_RV expected;
    bool counts; // a finger retry is used
};

class FingerLoginTest : public ModuleTest, public ::testing::WithParamInterface<FingerCase>
{
};

TEST_P(FingerLoginTest, ProtectedPathLoginJudgesThePresentedFinger)
{
    const FingerCase &c = GetParam();
    // Keeps the case without a finger short. Presentations come after 300 ms, well inside the 1500
    // ms.
    qputenv("SIMTOKEN_SENSOR_TIMEOUT_MS", "1500");
    createKey("FING0001", Model::Fingerprint);
    const CK_SLOT_ID slot = onlySlot();
    EXPECT_TRUE(tokenFlags(slot) & CKF_PROTECTED_AUTHENTICATION_PATH);
    const CK_SESSION_HANDLE h = open(slot);
    if (!c.sensor.isEmpty()) {
        // The presentation arrives while C_Login is already waiting.
        QString err;
        // The command has ended before C_Login is called, so it only books the presentation for
        // 300 ms later. That is why its exit code can be checked here.
        ASSERT_EQ(runSimtoken(home_.path(),
                              QStringList{"finger", "FING0001"} + c.sensor + QStringList{"--after", "300"},
                              nullptr, &err),
                  0)
            << err.toStdString();
    }
    EXPECT_EQ(f->C_Login(h, CKU_USER, nullptr, 0), c.expected);
    KeyRecord k;
    ASSERT_EQ(store->read("FING0001", k), Status::Ok);
    // The wrong and the unknown finger cost one retry; the other five cases leave the count at its
    // maximum.
    EXPECT_EQ(k.fingers.remaining, k.fingers.maxRetries - (c.counts ? 1 : 0));
    // A presentation must be used up even when the login fails, or a later login would be judged
    // by an old finger.
    EXPECT_TRUE(k.fingers.pending.empty());
    CK_SESSION_INFO info{};
    ASSERT_EQ(f->C_GetSessionInfo(h, &info), CKR_OK);
    // A failed finger login must leave the session open and public, not close it.
    EXPECT_EQ(info.state, c.expected == CKR_OK ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION);
    // A PIN still works on a key with a sensor.
    if (c.expected != CKR_OK) {
        EXPECT_EQ(login(h, "12345678"), CKR_OK);
    }
    // The variable belongs to the whole process, so later tests would otherwise run with the short
    // timeout too.
    qunsetenv("SIMTOKEN_SENSOR_TIMEOUT_MS");
}

// A finger that was read but does not match answers CKR_PIN_INCORRECT, a capture that gives
// nothing to judge answers CKR_FUNCTION_FAILED, and a wait that runs out answers
// CKR_FUNCTION_CANCELED. Finger 2 is enrolled on the test key and finger 7 is not. The lambda
// turns the name of a case into the test name.
INSTANTIATE_TEST_SUITE_P(
    Sensor, FingerLoginTest,
    ::testing::Values(FingerCase{"EnrolledFinger", {"present", "2"}, CKR_OK, false},
                      FingerCase{"WrongFinger", {"present", "7"}, CKR_PIN_INCORRECT, true},
                      FingerCase{"UnknownFinger", {"unknown"}, CKR_PIN_INCORRECT, true},
                      FingerCase{"FailedCapture", {"fail"}, CKR_FUNCTION_FAILED, false},
                      FingerCase{"NotBound", {"not-bound"}, CKR_FUNCTION_FAILED, false},
                      FingerCase{"NotEnrolled", {"not-enrolled"}, CKR_FUNCTION_FAILED, false},
                      FingerCase{"NothingPresented", {}, CKR_FUNCTION_CANCELED, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Pkcs11Test, PinChangeInAnotherProcessIsSeenHere)
{
    createKey("PROC0001", Model::Plain, 5);
    const CK_SLOT_ID slot = onlySlot();
    // Opened before the other process changes the PIN, so the logins below show that an open
    // session does not keep judging by the old PIN.
    const CK_SESSION_HANDLE h = open(slot);
    const QString module = QString::fromStdString(binPath("libsimtoken-pkcs11.so"));
    // A second process (OpenSC's pkcs11-tool on the same module) changes the PIN.
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
#ifdef SIMTOKEN_TEST_PRELOAD
    // A program built without the address sanitizer needs its runtime preloaded before it can load
    // a module built with it. Leak reports are turned off because they would change the exit code
    // checked below.
    env.insert("LD_PRELOAD", SIMTOKEN_TEST_PRELOAD);
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
#endif
    tool.setProcessEnvironment(env);
    tool.start("pkcs11-tool",
               {"--module", module, "--login", "--pin", "12345678", "--change-pin", "--new-pin", "24681357"});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    EXPECT_EQ(login(h, "12345678"), CKR_PIN_INCORRECT);
    EXPECT_EQ(login(h, "24681357"), CKR_OK);
    ASSERT_EQ(f->C_Logout(h), CKR_OK);

    // And a change made here is a failing old PIN over there.
    std::string o = "24681357", n = "11223344";
    // C_SetPIN brings the old PIN with it, so it works in a read/write session with nobody logged
    // in.
    ASSERT_EQ(f->C_SetPIN(h, reinterpret_cast<CK_UTF8CHAR_PTR>(o.data()), o.size(),
                          reinterpret_cast<CK_UTF8CHAR_PTR>(n.data()), n.size()),
              CKR_OK);
    tool.start("pkcs11-tool", {"--module", module, "--login", "--pin", "24681357", "--list-objects"});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_NE(tool.exitCode(), 0);
    // A non-zero exit code could have other causes, such as a module that fails to load, so the
    // name of the error is checked too.
    EXPECT_TRUE(tool.readAllStandardError().contains("CKR_PIN_INCORRECT"));
}

TEST_F(Pkcs11Test, DamagedKeyFileIsAnUnusableKey)
{
    createKey("GOOD0001");
    createKey("BAD00001");
    const auto path = store->keyPath("BAD00001");
    std::string text;
    {
        // The whole text is read before any damage is done, so that it can be cut down below and
        // put back later.
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // An empty file, a file cut to a third, one that lacks just its last two bytes, and 4096 bytes
    // that cannot be UTF-8. The third catches a reader that accepts a nearly complete file.
    const std::vector<std::string> damaged = {"", text.substr(0, text.size() / 3),
                                              text.substr(0, text.size() - 2), std::string(4096, '\xff')};
    for (const std::string &content : damaged) {
        // The stream is a temporary, closed at the end of this statement, so the full content is
        // on file before the module reads it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        // BAD00001 sorts before GOOD0001, so list[0] is the damaged key although it was made last.
        auto list = slotList();
        ASSERT_EQ(list.size(), 2u); // the device is there ...
        CK_TOKEN_INFO info{};
        EXPECT_EQ(f->C_GetTokenInfo(list[0], &info), CKR_DEVICE_ERROR); // ... but unusable
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(f->C_OpenSession(list[0], CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_DEVICE_ERROR);
        CK_ULONG r, mx;
        CK_BBOOL l, d;
        EXPECT_EQ(m_->getPinInfo(list[0], CKU_USER, &r, &mx, &l, &d), CKR_DEVICE_ERROR);
        // The damage must stay with one key: its neighbour answers as usual in each round.
        EXPECT_EQ(f->C_GetTokenInfo(list[1], &info), CKR_OK);
    }
    // A session opened before the damage fails cleanly too.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // With the old text back the key opens again, so the failures above have left no lasting mark.
    // The damage that follows then hits a session that is already open.
    const CK_SESSION_HANDLE h = open(slotList()[0]);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text.substr(0, 100);
    EXPECT_EQ(login(h, "12345678"), CKR_DEVICE_ERROR);
}

// A key file replaced by a FIFO, or a key whose lock another process holds, must not hold the
// caller (a key search, a window) for good: the key answers CKR_DEVICE_ERROR and the other keys
// keep working.
class BlockedKeyTest : public ModuleTest, public ::testing::WithParamInterface<Blocker>
{
};

TEST_P(BlockedKeyTest, AnswersDeviceErrorInsteadOfWaiting)
{
    createKey("BLOCKED1");
    createKey("GOOD0001");
    BlockedKey blocked(*store, "BLOCKED1", GetParam());
    ASSERT_TRUE(blocked.ok());

    const auto list = blocked.answerOf([&] { return slotList(); });
    ASSERT_EQ(list.size(), 2u); // the key search lists both
    EXPECT_EQ(blocked.answerOf([&] {
        CK_TOKEN_INFO info{};
        return f->C_GetTokenInfo(list[0], &info);
    }),
              CKR_DEVICE_ERROR);
    EXPECT_EQ(blocked.answerOf([&] {
        CK_SESSION_HANDLE h = 0;
        return f->C_OpenSession(list[0], CKF_SERIAL_SESSION, nullptr, nullptr, &h);
    }),
              CKR_DEVICE_ERROR);
    CK_TOKEN_INFO info{};
    // Nothing blocks this key, so it is asked directly and not through answerOf.
    EXPECT_EQ(f->C_GetTokenInfo(list[1], &info), CKR_OK);

    // A lock that is given up again is a working key again.
    if (GetParam() == Blocker::LockHeldElsewhere) {
        // Only the lock case goes on to here. The FIFO has taken the place of the key file, so
        // there is no key to come back to.
        blocked.release();
        EXPECT_EQ(f->C_GetTokenInfo(list[0], &info), CKR_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(Blockers, BlockedKeyTest,
                         ::testing::Values(Blocker::FifoKeyFile, Blocker::LockHeldElsewhere),
                         [](const auto &info) { return std::string(blockerName(info.param)); });

TEST_F(Pkcs11Test, ArgumentChecks)
{
    createKey("ARGS0001");
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    CK_SLOT_ID none[1];
    n = 0;
    // A buffer with n = 0 is a request to fill with no room, not a question for the count. It is
    // refused, and n comes back as the size needed, 1.
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, none, &n), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 1u);
    const CK_SLOT_ID slot = onlySlot();
    EXPECT_EQ(f->C_GetInfo(nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_GetTokenInfo(slot, nullptr), CKR_ARGUMENTS_BAD);
    // Slot and pointer are both bad, and the pointer is reported: arguments are checked before the
    // slot is looked up.
    EXPECT_EQ(f->C_GetTokenInfo(slot + 100, nullptr), CKR_ARGUMENTS_BAD);
    CK_TOKEN_INFO info;
    EXPECT_EQ(f->C_GetTokenInfo(slot + 100, &info), CKR_SLOT_ID_INVALID);
    CK_MECHANISM_TYPE mechs[2];
    n = 2;
    // n goes in as the room for 2 entries and comes out as the number of mechanisms, which must be
    // larger for the refusal to be right.
    EXPECT_EQ(f->C_GetMechanismList(slot, mechs, &n), CKR_BUFFER_TOO_SMALL);
    EXPECT_GT(n, 2u);
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    // PKCS#11 demands CKF_SERIAL_SESSION on every open and has this error code of its own for a
    // call without it.
    EXPECT_EQ(f->C_OpenSession(slot, 0, nullptr, nullptr, &h), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    h = open(slot);
    // A null PIN is allowed with length 0, where it means the protected path. With length 5 the
    // two arguments contradict each other.
    EXPECT_EQ(f->C_Login(h, CKU_USER, nullptr, 5), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_Login(h, 7, nullptr, 0), CKR_USER_TYPE_INVALID);
    // A null template is legal with a count of 0, where it matches all objects, so the count of 1
    // is what makes this call bad.
    EXPECT_EQ(f->C_FindObjectsInit(h, nullptr, 1), CKR_ARGUMENTS_BAD);
    // No search is active, as the call above was refused, so this answer shows that arguments are
    // checked before the state of the search.
    EXPECT_EQ(f->C_FindObjects(h, nullptr, 1, &n), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_SetPIN(h, nullptr, 0, nullptr, 0), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_GenerateRandom(h, nullptr, 4), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_GetSessionInfo(h, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_CloseSession(h + 1000), CKR_SESSION_HANDLE_INVALID);
    CK_ULONG r, mx;
    CK_BBOOL l, d;
    EXPECT_EQ(m_->getPinInfo(slot, CKU_USER, nullptr, &mx, &l, &d), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(m_->getPinInfo(slot, 5, &r, &mx, &l, &d), CKR_USER_TYPE_INVALID);

    // Labels: 1..32 bytes of UTF-8.
    struct LabelCase
    {
        std::string label;
        CK_RV rv;
    };
    // The limit counts bytes: 33 is one too many and 32 just fits. The byte C3 opens a two-byte
    // sequence that never ends, and a line break is refused as a control character. The last label
    // is 3 + 3 + 4 = 10 bytes long, the length used when the token info is read back below.
    const std::vector<LabelCase> labels = {
        {"", CKR_ARGUMENTS_BAD},        {std::string(33, 'a'), CKR_ARGUMENTS_BAD},
        {"bad\xC3", CKR_ARGUMENTS_BAD}, {"line\nbreak", CKR_ARGUMENTS_BAD},
        {std::string(32, 'b'), CKR_OK}, {"\xE5\xAF\x86\xE9\x92\xA5 Key", CKR_OK}};
    for (const auto &c : labels) {
        std::string copy = c.label;
        EXPECT_EQ(m_->setTokenLabel(slot, reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()), copy.size()), c.rv)
            << c.label;
    }
    KeyRecord k;
    ASSERT_EQ(store->read("ARGS0001", k), Status::Ok);
    // Two labels were accepted in turn, so the later one must stand in the stored record.
    EXPECT_EQ(k.label, "\xE5\xAF\x86\xE9\x92\xA5 Key");
    ASSERT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info.label), 10), "\xE5\xAF\x86\xE9\x92\xA5 Key");

    // From here the module is down, and calls with good arguments must say so. It can then be
    // started again, but a second start on top of the first is refused; TearDown ends the running
    // one.
    f->C_Finalize(nullptr);
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(m_->getPinInfo(slot, CKU_USER, &r, &mx, &l, &d), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
}

// Objects, attributes and signatures on the demo keys (made once by `simtoken demo`).
class DemoKeyTest : public ModuleTest
{
protected:
    // The demo keys are made once (key generation is slow) and shared by the tests.
    static void SetUpTestSuite()
    {
        demoHome_ = new QTemporaryDir;
        QString err;
        // A failure is kept in demoOk_ and asserted in SetUp, so each test of the suite reports it
        // instead of running on missing keys.
        demoOk_ = runSimtoken(demoHome_->path(), {"demo"}, nullptr, &err) == 0;
        if (!demoOk_)
            qWarning("simtoken demo failed: %s", qPrintable(err));
    }
    static void TearDownTestSuite()
    {
        delete demoHome_;
        demoHome_ = nullptr;
    }

    void SetUp() override
    {
        ModuleTest::SetUp();
        ASSERT_TRUE(demoOk_);
        // The base set-up has started the module on the empty folder. It is finalised, pointed at
        // the demo folder and started again, in that order, so that the new start takes up the
        // demo keys.
        f->C_Finalize(nullptr);
        qputenv("SIMTOKEN_HOME", demoHome_->path().toUtf8());
        store = std::make_unique<KeyStore>(demoHome_->path().toStdString());
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        auto list = slotList();
        ASSERT_EQ(list.size(), 2u);
        slot_ = list[0]; // ordered by serial: the plain demo key first
        h_ = open(slot_);
    }

    std::vector<CK_OBJECT_HANDLE> findByLabel(CK_OBJECT_CLASS cls, const std::string &label)
    {
        return find(
            h_, {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, const_cast<char *>(label.data()), label.size()}});
    }

    CK_OBJECT_HANDLE findOne(CK_OBJECT_CLASS cls, const std::string &label)
    {
        const auto found = findByLabel(cls, label);
        // Where two keys share a label, as in Demo Container, this gives just the first; use
        // findByLabel when both matter.
        return found.empty() ? CK_INVALID_HANDLE : found[0];
    }

    // The certificates sharing a key's CKA_ID.
    std::vector<CK_OBJECT_HANDLE> certificatesOf(CK_OBJECT_HANDLE key)
    {
        Bytes id = attribute(key, CKA_ID);
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        return find(h_, {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, id.data(), id.size()}});
    }

    Bytes attribute(CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type)
    {
        CK_ATTRIBUTE a{type, nullptr, 0};
        // With a null pValue the call reports the length, which sizes the buffer for the second
        // call. An attribute that cannot be read gives empty Bytes, so a comparison with an
        // expected value fails.
        if (f->C_GetAttributeValue(h_, o, &a, 1) != CKR_OK)
            return {};
        Bytes out(a.ulValueLen);
        a.pValue = out.data();
        EXPECT_EQ(f->C_GetAttributeValue(h_, o, &a, 1), CKR_OK);
        return out;
    }

    // One folder serves the whole suite, so a test that changed a PIN or used up retries would
    // change what later tests find.
    static inline QTemporaryDir *demoHome_ = nullptr;
    static inline bool demoOk_ = false;
    CK_SLOT_ID slot_ = 0;
    CK_SESSION_HANDLE h_ = 0;
};

TEST_F(DemoKeyTest, PrivateKeysAppearOnlyAfterLoginAndShareIdWithCertificate)
{
    // Before login the private keys are left out of the search result; the search itself is not
    // refused. Certificates can be found by anyone.
    EXPECT_TRUE(find(h_, CKO_PRIVATE_KEY).empty());
    // This count and the 5 private keys below follow from what `simtoken demo` makes and must
    // change along with it.
    EXPECT_EQ(find(h_, CKO_CERTIFICATE).size(), 7u);
    ASSERT_EQ(login(h_, "12345678"), CKR_OK);
    EXPECT_EQ(find(h_, CKO_PRIVATE_KEY).size(), 5u);

    // The container with spaces keeps its name; exchange and signature pairs differ in usage.
    const auto keys = findByLabel(CKO_PRIVATE_KEY, "Demo Container");
    ASSERT_EQ(keys.size(), 2u);
    int exchange = 0, signature = 0;
    for (CK_OBJECT_HANDLE key : keys) {
        // CKA_DECRYPT tells the two keys under this label apart: true for exchange, false for
        // signature. CKA_UNWRAP must follow it, while both keys may sign.
        const bool decrypt = attribute(key, CKA_DECRYPT) == Bytes{CK_TRUE};
        EXPECT_EQ(attribute(key, CKA_UNWRAP), Bytes{static_cast<std::uint8_t>(decrypt)});
        EXPECT_EQ(attribute(key, CKA_SIGN), Bytes{CK_TRUE});
        (decrypt ? exchange : signature)++;
        // The certificate with the same CKA_ID exists.
        EXPECT_EQ(certificatesOf(key).size(), 1u);
    }
    EXPECT_EQ(exchange, 1);
    EXPECT_EQ(signature, 1);

    // The private value is never revealed; a short buffer is reported.
    CK_BYTE small[4];
    // A null pValue asks only for the length, yet the private value is refused even then. The call
    // returns a single code for two failures, CKR_ATTRIBUTE_SENSITIVE, so a caller has to look at
    // ulValueLen of each entry to see that the 4-byte modulus buffer failed as well.
    CK_ATTRIBUTE attrs[] = {{CKA_VALUE, nullptr, 0}, {CKA_MODULUS, small, sizeof small}};
    EXPECT_EQ(f->C_GetAttributeValue(h_, keys[0], attrs, 2), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(attrs[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(attrs[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    // Asked for alone, the modulus shows the code that the sensitive value hid above.
    CK_ATTRIBUTE modulus{CKA_MODULUS, small, sizeof small};
    EXPECT_EQ(f->C_GetAttributeValue(h_, keys[0], &modulus, 1), CKR_BUFFER_TOO_SMALL);

    // After logout the private key handles stop working.
    ASSERT_EQ(f->C_Logout(h_), CKR_OK);
    EXPECT_EQ(f->C_GetAttributeValue(h_, keys[0], &modulus, 1), CKR_OBJECT_HANDLE_INVALID);
}

// A mechanism and the container whose signature key it is tried on. pss decides both whether
// parameters go to the module and which padding OpenSSL verifies with.
struct SignCase
{
    const char *name;
    const char *container;
    CK_MECHANISM_TYPE mechanism;
    bool pss;
};

class SignTest : public DemoKeyTest, public ::testing::WithParamInterface<SignCase>
{
};

// Signs "hello" and verifies the signature with OpenSSL against the certificate's public key.
TEST_P(SignTest, SignatureVerifiesWithCertificateKey)
{
    const SignCase &c = GetParam();
    ASSERT_EQ(login(h_, "12345678"), CKR_OK);
    // The signature pair of the container (CKA_DECRYPT false).
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_BBOOL no = CK_FALSE;
    const std::string label = c.container;
    // The search has to follow the login, as private keys stay hidden before it. CKA_DECRYPT
    // leaves one key of the two that share the label Demo Container.
    const auto keys = find(h_, {{CKA_CLASS, &cls, sizeof cls},
                                {CKA_LABEL, const_cast<char *>(label.data()), label.size()},
                                {CKA_DECRYPT, &no, sizeof no}});
    ASSERT_EQ(keys.size(), 1u);
    const CK_OBJECT_HANDLE key = keys[0];
    const auto certs = certificatesOf(key);
    ASSERT_EQ(certs.size(), 1u);
    Bytes certDer = attribute(certs[0], CKA_VALUE);

    const std::string message = "hello";
    Bytes input(message.begin(), message.end());
    unsigned char digest[32];
    unsigned int digestLen = 0;
    EVP_Digest(message.data(), message.size(), digest, &digestLen, EVP_sha256(), nullptr);
    // These two mechanisms sign a ready digest, so the input becomes the 32 bytes of SHA-256. The
    // others get the 5 bytes of "hello" and hash them inside the module. Verification uses the
    // digest in both cases.
    const bool raw = c.mechanism == CKM_ECDSA || c.mechanism == CKM_RSA_PKCS_PSS;
    if (raw)
        input.assign(digest, digest + digestLen);

    // Hash, mask function and the salt length of 32 must agree with what OpenSSL is told below, or
    // a good PSS signature would fail to verify.
    CK_RSA_PKCS_PSS_PARAMS pss{CKM_SHA256, CKG_MGF1_SHA256, 32};
    CK_MECHANISM mech{c.mechanism, c.pss ? &pss : nullptr, c.pss ? sizeof pss : 0};
    ASSERT_EQ(f->C_SignInit(h_, &mech, key), CKR_OK);
    // The refused second start must leave the first operation alive, since the C_Sign calls below
    // depend on it.
    EXPECT_EQ(f->C_SignInit(h_, &mech, key), CKR_OPERATION_ACTIVE);
    CK_ULONG sigLen = 0;
    // Neither asking for the length nor offering too small a buffer ends the operation. Only
    // handing over the signature does, which is why one more C_Sign after that finds nothing
    // initialised.
    ASSERT_EQ(f->C_Sign(h_, input.data(), input.size(), nullptr, &sigLen), CKR_OK);
    Bytes sig(sigLen);
    CK_ULONG tooSmall = 8;
    EXPECT_EQ(f->C_Sign(h_, input.data(), input.size(), sig.data(), &tooSmall), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(tooSmall, sigLen);
    ASSERT_EQ(f->C_Sign(h_, input.data(), input.size(), sig.data(), &sigLen), CKR_OK);
    sig.resize(sigLen);
    EXPECT_EQ(f->C_Sign(h_, input.data(), input.size(), sig.data(), &sigLen), CKR_OPERATION_NOT_INITIALIZED);

    // d2i_X509 moves the pointer past what it has read, so it gets a copy and not the start of
    // certDer itself.
    const unsigned char *p = certDer.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(certDer.size())),
                                                     X509_free);
    ASSERT_TRUE(cert);
    // The key is borrowed from cert: it is not freed here and must not be used once cert is gone.
    EVP_PKEY *pub = X509_get0_pubkey(cert.get());
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(pub, nullptr),
                                                                    EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
    Bytes toVerify = sig;
    if (EVP_PKEY_get_base_id(pub) == EVP_PKEY_EC) {
        // PKCS#11 gives r || s; OpenSSL verifies DER.
        ECDSA_SIG *es = ECDSA_SIG_new();
        // r and s take 32 bytes each, which fits a 256-bit curve with its 64-byte signature.
        // ECDSA_SIG_set0 takes over both numbers, so ECDSA_SIG_free releases them too.
        ECDSA_SIG_set0(es, BN_bin2bn(sig.data(), 32, nullptr), BN_bin2bn(sig.data() + 32, 32, nullptr));
        // The first call only measures the DER form and the second writes it. That call moves its
        // pointer forward, hence the separate q.
        int len = i2d_ECDSA_SIG(es, nullptr);
        toVerify.resize(len);
        unsigned char *q = toVerify.data();
        i2d_ECDSA_SIG(es, &q);
        ECDSA_SIG_free(es);
    } else {
        // The padding comes first because OpenSSL accepts a salt length only in PSS mode.
        ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), c.pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING),
                  1);
        if (c.pss)
            EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), 32);
    }
    // RSA padding depends on the hash, so SHA-256 has to be named for it. Raw ECDSA signs the 32
    // bytes as they stand, and no hash is set for that case.
    if (EVP_PKEY_get_base_id(pub) != EVP_PKEY_EC || c.mechanism != CKM_ECDSA)
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256());
    // EVP_PKEY_verify takes the digest and not the message. Only 1 means a good signature; 0 and
    // negative values are failures.
    EXPECT_EQ(EVP_PKEY_verify(ctx.get(), toVerify.data(), toVerify.size(), digest, digestLen), 1);
}

// The three RSA rows share one key and the two EC rows another, so within a group only the
// mechanism differs.
INSTANTIATE_TEST_SUITE_P(
    Mechanisms, SignTest,
    ::testing::Values(SignCase{"RsaSha256", "Demo Container", CKM_SHA256_RSA_PKCS, false},
                      SignCase{"RsaPssRaw", "Demo Container", CKM_RSA_PKCS_PSS, true},
                      SignCase{"RsaPssSha256", "Demo Container", CKM_SHA256_RSA_PKCS_PSS, true},
                      SignCase{"EcdsaRaw", "EC Container", CKM_ECDSA, false},
                      SignCase{"EcdsaSha256", "EC Container", CKM_ECDSA_SHA256, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DemoKeyTest, SigningNeedsLoginAndAMatchingMechanism)
{
    CK_MECHANISM rsa{CKM_SHA256_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(login(h_, "12345678"), CKR_OK);
    const CK_OBJECT_HANDLE ecKey = findOne(CKO_PRIVATE_KEY, "EC Container");
    ASSERT_NE(ecKey, CK_INVALID_HANDLE);
    // An RSA mechanism on an EC key is turned down when the operation starts, before any data is
    // passed.
    EXPECT_EQ(f->C_SignInit(h_, &rsa, ecKey), CKR_KEY_TYPE_INCONSISTENT);
    CK_MECHANISM pssNoParams{CKM_RSA_PKCS_PSS, nullptr, 0};
    const CK_OBJECT_HANDLE certHandle = findOne(CKO_CERTIFICATE, "EC Container");
    // A certificate is a valid object that cannot sign, so the answer concerns the use of the
    // object and not its handle.
    EXPECT_EQ(f->C_SignInit(h_, &rsa, certHandle), CKR_KEY_FUNCTION_NOT_PERMITTED);
    const CK_OBJECT_HANDLE rsaKey = findOne(CKO_PRIVATE_KEY, "Expired Certificate");
    // PSS has no default parameters in the module, so a missing block is an error.
    EXPECT_EQ(f->C_SignInit(h_, &pssNoParams, rsaKey), CKR_MECHANISM_PARAM_INVALID);
    CK_MECHANISM raw{CKM_RSA_PKCS, nullptr, 0};
    // This start succeeds, which also shows that the three refused ones left no operation active.
    ASSERT_EQ(f->C_SignInit(h_, &raw, rsaKey), CKR_OK);
    Bytes tooLong(300, 1), sig(256);
    CK_ULONG sigLen = sig.size();
    // For a modulus of 256 bytes, the size given to sig, PKCS#1 v1.5 padding leaves at most 256 -
    // 11 = 245 bytes for data, so 300 are too many.
    EXPECT_EQ(f->C_Sign(h_, tooLong.data(), tooLong.size(), sig.data(), &sigLen), CKR_DATA_LEN_RANGE);
    ASSERT_EQ(f->C_Logout(h_), CKR_OK);
    // The handle dates from before the logout. C_SignInit names the missing login, whereas
    // C_GetAttributeValue calls such a handle invalid.
    EXPECT_EQ(f->C_SignInit(h_, &raw, rsaKey), CKR_USER_NOT_LOGGED_IN);
}

} // namespace
