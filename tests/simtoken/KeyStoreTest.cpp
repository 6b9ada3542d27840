// Key store: file round trip, damaged files, the shared PIN counter, bus folder, sensor queue
// and remote unblock, files that would block.
#include "store/KeyStore.h"
#include "BlockedKey.h"
#include "store/KeyFile.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sstream>
#include <thread>

using namespace simtoken;

namespace {

// Each test starts with a fresh temporary home and one stored key, SIMTEST0001, which has known
// PINs, a limit of 3 user tries, finger 1 enrolled and one container, and is not plugged in. Tests
// act through the store and then read the record again to see what was kept on disk. A KeyRecord
// held in a test is therefore a snapshot: later store calls do not change it until it is read
// again.
class KeyStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        store_ = std::make_unique<KeyStore>(dir_.path().toStdString());
        KeyRecord k = makeKeyRecord("SIMTEST0001", Model::Fingerprint);
        k.label = "Test Key";
        // The counts in the tests rest on this limit: one wrong PIN leaves 2 tries and the third
        // in a row locks.
        k.userPin.maxRetries = 3;
        setPin(k.userPin, "12345678");
        setPin(k.soPin, "admin1234");
        k.defaultPin = true;
        // The array counts from 0 and finger numbers from 1, so this entry is finger 1, which
        // isEnrolled(1) confirms.
        k.fingers.enrolled[0] = true;
        Container c;
        c.name = "My Container";
        // These bytes are no real key material; they only have to come back unchanged. The last
        // group, {8, 9}, is read back as the certificate.
        c.pairs.push_back({1, KeyAlg::Rsa, {1, 2, 3}, {4, 5}, {6, 7}, {8, 9}});
        k.containers.push_back(c);
        ASSERT_EQ(store_->create(k), Status::Ok);
    }

    // Binary mode keeps the bytes exact for comparison with serializeKey(). A file that cannot be
    // opened gives an empty string, not a failure.
    std::string readText(const std::filesystem::path &p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Overwrites the file behind the store's back, without its lock or a new checksum. The stream
    // closes on return, so the text is on its way to the file before the next read.
    void writeText(const std::filesystem::path &p, const std::string &s)
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << s;
    }

    // Must stay declared before store_: members are destroyed in reverse order, so the store goes
    // first and the folder is removed after it.
    QTemporaryDir dir_;
    std::unique_ptr<KeyStore> store_;
};

TEST_F(KeyStoreTest, RoundTripKeepsEveryField)
{
    KeyRecord k;
    ASSERT_EQ(store_->read("SIMTEST0001", k), Status::Ok);
    EXPECT_EQ(k.label, "Test Key");
    EXPECT_EQ(k.model, Model::Fingerprint);
    EXPECT_EQ(k.productId, kPidFingerprint);
    EXPECT_TRUE(k.defaultPin);
    EXPECT_TRUE(k.fingers.isEnrolled(1));
    EXPECT_FALSE(k.fingers.isEnrolled(2));
    ASSERT_EQ(k.containers.size(), 1u);
    EXPECT_EQ(k.containers[0].name, "My Container");
    ASSERT_NE(k.containers[0].pair(1), nullptr);
    EXPECT_EQ(k.containers[0].pair(1)->certificate, (Bytes{8, 9}));
    EXPECT_TRUE(pinMatches(k.userPin, "12345678"));
    EXPECT_EQ(k.unblock.key.size(), 32u);
    // Writing the record out again must give the same bytes as the file. This catches a field lost
    // in reading that the checks above do not name, and it needs serializeKey() to give the same
    // output for the same record.
    EXPECT_EQ(serializeKey(k), readText(store_->keyPath("SIMTEST0001")));
    // The PIN is never in the file.
    EXPECT_EQ(readText(store_->keyPath("SIMTEST0001")).find("12345678"), std::string::npos);
}

TEST_F(KeyStoreTest, DamagedFileIsReportedAsCorrupt)
{
    const auto path = store_->keyPath("SIMTEST0001");
    const std::string good = readText(path);
    const std::vector<std::string> damaged = {
        "", good.substr(0, good.size() / 2), good.substr(0, good.size() - 1),
        [&] {
            std::string s = good;
            // The search is case-sensitive, so it passes over SIMTEST0001 and relies on the label
            // "Test Key" from SetUp(). Without a match the index would lie outside the string.
            s[s.find("Test")] = 'B'; // altered content, checksum no longer fits
            return s;
        }(),
        std::string(100, '\0')};
    for (const auto &text : damaged) {
        writeText(path, text);
        KeyRecord k;
        EXPECT_EQ(store_->read("SIMTEST0001", k), Status::Corrupt);
        // Even the right PIN must report the damage, as there is no sound record to judge it
        // against.
        EXPECT_EQ(store_->verifyPin("SIMTEST0001", PinType::User, "12345678").status, Status::Corrupt);
    }
}

TEST_F(KeyStoreTest, CreateRefusesARecordItCouldNotReadBack)
{
    // 33 bytes of label, an empty label and a control character would each make the key file
    // unreadable, so the key would show as damaged right after it was made.
    for (const std::string &label : {std::string(33, 'L'), std::string(), std::string("bad\nlabel")}) {
        KeyRecord k = makeKeyRecord("SIMTEST0002", Model::Plain);
        k.label = label;
        EXPECT_EQ(store_->create(k), Status::BadArgument) << label;
    }
    // 32 bytes is the longest label accepted, one less than the refused 33. The serial is the one
    // the refused records used, so nothing left by them may stop this create.
    KeyRecord k = makeKeyRecord("SIMTEST0002", Model::Plain);
    k.label = std::string(32, 'L');
    ASSERT_EQ(store_->create(k), Status::Ok);
    EXPECT_EQ(store_->read("SIMTEST0002", k), Status::Ok);
}

TEST_F(KeyStoreTest, WrongPinsLockAndRightPinResets)
{
    auto r = store_->verifyPin("SIMTEST0001", PinType::User, "00000000");
    EXPECT_EQ(r.status, Status::PinIncorrect);
    EXPECT_EQ(r.remaining, 2u);
    // The right PIN brings the counter from 2 back to 3, so three more wrong ones are needed to
    // lock: 2, 1, then locked.
    r = store_->verifyPin("SIMTEST0001", PinType::User, "12345678");
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.remaining, 3u);
    for (std::uint32_t left : {2u, 1u})
        EXPECT_EQ(store_->verifyPin("SIMTEST0001", PinType::User, "x").remaining, left);
    // The try that uses up the counter already answers PinLocked, not PinIncorrect.
    r = store_->verifyPin("SIMTEST0001", PinType::User, "x");
    EXPECT_EQ(r.status, Status::PinLocked);
    // Once locked even the right PIN is refused.
    EXPECT_EQ(store_->verifyPin("SIMTEST0001", PinType::User, "12345678").status, Status::PinLocked);
    KeyRecord k;
    ASSERT_EQ(store_->read("SIMTEST0001", k), Status::Ok);
    EXPECT_TRUE(k.userPin.locked());
    // The two PINs count separately, so locking the user PIN leaves the SO PIN usable.
    EXPECT_FALSE(k.soPin.locked());
}

TEST_F(KeyStoreTest, ConcurrentWritersLoseNoUpdate)
{
    ASSERT_EQ(store_->update("SIMTEST0001",
                             [](KeyRecord &k) {
                                 // The limit must exceed the 40 wrong PINs to come, or the key
                                 // would lock and stop counting. 4 threads with 10 tries each take
                                 // 200 down to 160; a lost update would leave more.
                                 k.userPin.maxRetries = k.userPin.remaining = 200;
                                 return Status::Ok;
                             }),
              Status::Ok);
    // Each writer has its own store object and so its own lock file descriptor, as separate
    // processes would.
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([this] {
            KeyStore own(store_->home());
            for (int i = 0; i < 10; ++i)
                own.verifyPin("SIMTEST0001", PinType::User, "wrong");
        });
    }
    for (auto &w : writers)
        w.join();
    KeyRecord k;
    ASSERT_EQ(store_->read("SIMTEST0001", k), Status::Ok);
    EXPECT_EQ(k.userPin.remaining, 160u);
}

TEST_F(KeyStoreTest, ChangeOfUserPinClearsDefaultFlagAndChecksLength)
{
    // The old PIN is right here, so the three-character new one is the only reason to refuse.
    EXPECT_EQ(store_->changePin("SIMTEST0001", PinType::User, "12345678", "123").status, Status::PinLenRange);
    EXPECT_EQ(store_->changePin("SIMTEST0001", PinType::User, "bad", "87654321").status,
              Status::PinIncorrect);
    EXPECT_EQ(store_->changePin("SIMTEST0001", PinType::User, "12345678", "87654321").status, Status::Ok);
    KeyRecord k;
    ASSERT_EQ(store_->read("SIMTEST0001", k), Status::Ok);
    EXPECT_FALSE(k.defaultPin);
    // The wrong old PIN above took one try; the successful change must give it back.
    EXPECT_EQ(k.userPin.remaining, k.userPin.maxRetries);
    EXPECT_EQ(store_->verifyPin("SIMTEST0001", PinType::User, "12345678").status, Status::PinIncorrect);
    EXPECT_EQ(store_->verifyPin("SIMTEST0001", PinType::User, "87654321").status, Status::Ok);
}

TEST_F(KeyStoreTest, PlugAndUnplugUseTheDevicePath)
{
    EXPECT_TRUE(store_->pluggedKeys().empty());
    ASSERT_EQ(store_->plug("SIMTEST0001"), Status::Ok);
    auto keys = store_->pluggedKeys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].devicePath, "USB\\VID_1EA8&PID_3001\\SIMTEST0001");
    EXPECT_EQ(keys[0].productId, 0x3001);
    // The whole device path is one file name in the bus folder, since a backslash is an ordinary
    // character in POSIX names.
    EXPECT_TRUE(std::filesystem::exists(store_->busDir() / "USB\\VID_1EA8&PID_3001\\SIMTEST0001"));
    EXPECT_EQ(store_->unplug("SIMTEST0001"), Status::Ok);
    EXPECT_FALSE(store_->isPlugged("SIMTEST0001"));
    // Unplugging a key that is not plugged in is reported, not taken as done.
    EXPECT_EQ(store_->unplug("SIMTEST0001"), Status::NotFound);
    EXPECT_EQ(store_->plug("NOSUCHKEY"), Status::NotFound);
}

// A FIFO where a key file, its lock file or its bus file belongs is refused at once, and a lock
// held by another process is waited for the time limit only.
TEST_F(KeyStoreTest, FilesThatWouldBlockAreRefused)
{
    // Keeps the wait far below the 20 s that answerOf() allows, so Busy comes back before the
    // helper counts the call as stuck.
    qputenv("SIMTOKEN_LOCK_TIMEOUT_MS", "300");
    {
        // Lives only in this block: its destructor ends the child process and so frees the lock
        // for the read that follows.
        test::BlockedKey held(*store_, "SIMTEST0001", test::Blocker::LockHeldElsewhere);
        ASSERT_TRUE(held.ok());
        KeyRecord k;
        EXPECT_EQ(held.answerOf([&] { return store_->read("SIMTEST0001", k); }), Status::Busy);
        EXPECT_EQ(held.answerOf([&] { return store_->verifyPin("SIMTEST0001", PinType::User, "x").status; }),
                  Status::Busy);
    }
    qunsetenv("SIMTOKEN_LOCK_TIMEOUT_MS");
    KeyRecord k;
    ASSERT_EQ(store_->read("SIMTEST0001", k), Status::Ok);
    EXPECT_EQ(k.userPin.remaining, 3u); // the refused check counted nothing

    // A FIFO as bus file: plugging in fails instead of waiting for a reader.
    const auto bus = store_->busDir() / devicePath(k.vendorId, k.productId, k.serial);
    ASSERT_EQ(::mkfifo(bus.c_str(), 0600), 0);
    // Opening the read end lets a writer stuck in open() go on. O_NONBLOCK makes this open return
    // at once even with no writer there.
    auto openReader = [&] { ::close(::open(bus.c_str(), O_RDONLY | O_NONBLOCK)); };
    EXPECT_EQ(test::answerWithin([&] { return store_->plug("SIMTEST0001"); }, openReader), Status::IoError);
    std::filesystem::remove(bus);

    // A FIFO as lock file, then as key file.
    const auto lock = store_->keysDir() / "SIMTEST0001.lock";
    // mkfifo() fails when the name exists, and the earlier calls have left a lock file here.
    std::filesystem::remove(lock);
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    EXPECT_EQ(store_->read("SIMTEST0001", k), Status::IoError);
    std::filesystem::remove(lock);
    // This deletes the real key file, so it has to be the last case. The lock FIFO is gone by now,
    // which lets the read get as far as the key file and answer Corrupt where the lock gave
    // IoError.
    test::BlockedKey fifo(*store_, "SIMTEST0001", test::Blocker::FifoKeyFile);
    ASSERT_TRUE(fifo.ok());
    EXPECT_EQ(fifo.answerOf([&] { return store_->read("SIMTEST0001", k); }), Status::Corrupt);
}

TEST(DevicePath, ParsesOnlyWellFormedNames)
{
    EXPECT_TRUE(parseDevicePath("USB\\VID_1EA8&PID_3000\\ABC"));
    // In turn: no serial, a digit that is not hexadecimal, lower-case prefix, a path separator in
    // the serial, a leading dot, and no structure at all.
    for (const char *bad :
         {"USB\\VID_1EA8&PID_3000\\", "USB\\VID_1EA8&PID_30G0\\ABC", "usb\\VID_1EA8&PID_3000\\A",
          "USB\\VID_1EA8&PID_3000\\../x", "USB\\VID_1EA8&PID_3000\\.hidden", "random"})
        EXPECT_FALSE(parseDevicePath(bad)) << bad;
    // Serials become part of file names, so separators and leading dots could lead out of the
    // folder or hide the file. The last one has 33 characters.
    for (const char *bad : {"", "a/b", "..", ".x", "a\\b", "123456789012345678901234567890123"})
        EXPECT_FALSE(validSerial(bad)) << bad;
}

TEST_F(KeyStoreTest, SensorQueueAndFingerJudgement)
{
    SensorEvent e;
    EXPECT_EQ(store_->takeSensor("SIMTEST0001", e), Status::Pending);
    ASSERT_EQ(store_->presentSensor("SIMTEST0001", SensorKind::Finger, 1, 0), Status::Ok);
    ASSERT_EQ(store_->presentSensor("SIMTEST0001", SensorKind::Finger, 2, 0), Status::Ok);
    // The last argument is a delay, long enough here to keep the event hidden for the whole test.
    ASSERT_EQ(store_->presentSensor("SIMTEST0001", SensorKind::Fail, 0, 60000), Status::Ok);
    // A finger number out of range is refused on entry and never queued, so the events taken below
    // are 1, then 2, then nothing yet.
    EXPECT_EQ(store_->presentSensor("SIMTEST0001", SensorKind::Finger, 11, 0), Status::BadArgument);
    ASSERT_EQ(store_->takeSensor("SIMTEST0001", e), Status::Ok);
    EXPECT_EQ(e.finger, 1);
    ASSERT_EQ(store_->takeSensor("SIMTEST0001", e), Status::Ok);
    EXPECT_EQ(e.finger, 2);
    // The delayed one is not visible yet.
    EXPECT_EQ(store_->takeSensor("SIMTEST0001", e), Status::Pending);

    KeyRecord k;
    ASSERT_EQ(store_->read("SIMTEST0001", k), Status::Ok);
    // Judging works on the copy in k, so the lowered counter is seen there and is not saved to the
    // store.
    EXPECT_EQ(judgeFingerInRecord(k, {SensorKind::Finger, 1, 0}).status, Status::Ok);
    auto r = judgeFingerInRecord(k, {SensorKind::Finger, 2, 0});
    EXPECT_EQ(r.status, Status::PinIncorrect);
    EXPECT_EQ(r.remaining, k.fingers.maxRetries - 1);
    EXPECT_EQ(judgeFingerInRecord(k, {SensorKind::Fail, 0, 0}).status, Status::CaptureFailed);
    // A failed capture is not a wrong finger: the counter still shows only the one miss by finger
    // 2.
    EXPECT_EQ(k.fingers.remaining, k.fingers.maxRetries - 1);
}

TEST_F(KeyStoreTest, RemoteUnblockWithRightAndWrongResponse)
{
    for (int i = 0; i < 3; ++i)
        store_->verifyPin("SIMTEST0001", PinType::User, "wrong");
    Bytes request, unblockKey;
    // The request has to be saved in the record, because each attempt below loads the record anew.
    // The request and the key are copied out so that the test can work out the response as the
    // help desk would.
    ASSERT_EQ(store_->update("SIMTEST0001",
                             [&](KeyRecord &k) {
                                 request = newUnblockRequestInRecord(k);
                                 unblockKey = k.unblock.key;
                                 return Status::Ok;
                             }),
              Status::Ok);
    ASSERT_EQ(request.size(), kUnblockRequestSize);
    Bytes right = unblockResponse(unblockKey, request);
    Bytes wrong = right;
    wrong[0] ^= 1;
    PinResult r;
    auto attempt = [&](const Bytes &response) {
        // The verdict leaves through r, while the lambda returns Ok even for a wrong response. The
        // update then counts as done and the used-up request is stored, which the second attempt
        // depends on.
        store_->update("SIMTEST0001", [&](KeyRecord &k) {
            r = remoteUnblockInRecord(k, response);
            return Status::Ok;
        });
        return r;
    };
    EXPECT_EQ(attempt(wrong).status, Status::PinIncorrect);
    // The request was used up by the wrong answer.
    EXPECT_EQ(attempt(right).status, Status::NoRequest);
    // A new request needs a new response, but the unblock key stays the same, so the copy taken
    // earlier still serves.
    store_->update("SIMTEST0001", [&](KeyRecord &k) {
        request = newUnblockRequestInRecord(k);
        return Status::Ok;
    });
    EXPECT_EQ(attempt(unblockResponse(unblockKey, request)).status, Status::Ok);
    // Unblocking restores the tries and leaves the PIN as it was, so the old one works again.
    EXPECT_EQ(store_->verifyPin("SIMTEST0001", PinType::User, "12345678").status, Status::Ok);
}

} // namespace
