// The token library against the simulated key: exact retries, renaming, fingerprint login and
// keys pulled out between calls.
#include "SimTokenFixture.h"
#include "vantor/vantor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Drives the library against three simulated keys whose state changes between library calls
// through simkey::Sim commands. SetUp rebuilds the store and plugs the keys in before loading the
// module, then Find searches, connects and files each index under its serial in keys_. Tests pick
// a key by serial, change it behind the library's back and check what the next call reports. An
// index belongs to the search that gave it, so a test that needs a key after a new search must
// take its index from keys_ again.
constexpr int32_t CKR_PIN_INCORRECT_ = 0xA0;
constexpr int32_t CKR_PIN_LOCKED_ = 0xA4;

using simkey::Args;

class VantorSimToken : public ::testing::Test
{
protected:
    void SetUp() override
    {
        simkey::ResetStore();
        ASSERT_EQ(simkey::Sim(Args({"create", "--serial", "SIMA", "--label", "Key A"})), 0);
        // SIMA and SIMB both accept 12345678; SIMB differs in carrying the default-PIN mark, which
        // State reports as 1 for it and 0 for SIMA.
        ASSERT_EQ(simkey::Sim(Args({"create", "--serial", "SIMB", "--label", "Key B", "--default-pin"})), 0);
        ASSERT_EQ(
            simkey::Sim(Args({"create", "--serial", "SIMC", "--label", "Key C", "--model", "fingerprint"})),
            0);
        ASSERT_EQ(
            simkey::Sim(Args({"add-cert", "--serial", "SIMA", "--container", "My Exchange", "--spec", "1"})),
            0);
        // The elliptic key next to the RSA one gives the container tests both kinds: algorithm 3
        // with 256 bits here, algorithm 0 with 2048 bits in My Exchange.
        ASSERT_EQ(simkey::Sim(Args({"add-cert", "--serial", "SIMA", "--container", "Sign Key", "--spec", "2",
                                    "--alg", "ec256"})),
                  0);
        for (const char *s : {"SIMA", "SIMB", "SIMC"})
            ASSERT_EQ(simkey::Sim(Args({"insert", s})), 0);
        ASSERT_EQ(init_pkcs11(simkey::ModulePath()), 0);
        Find();
    }
    void TearDown() override { uninit_pkcs11(); }

    // Searches and connects the keys; returns the connect results by serial.
    std::map<std::string, int32_t> Find()
    {
        std::map<std::string, int32_t> results;
        keys_.clear();
        uint32_t slotIds[32];
        // Goes in as the capacity of slotIds and comes back as the number of keys found; the
        // indices then run from 0 to count - 1.
        uint32_t count = 32;
        EXPECT_EQ(token_find(slotIds, &count), 0);
        for (uint32_t i = 0; i < count; ++i) {
            const auto index = static_cast<int32_t>(i);
            // Kept rather than asserted, so that a test can check the result of one key by its
            // serial.
            const int32_t connected = token_connect(index);
            // The result of the information call is not checked, so serial starts zeroed: if the
            // call fails without writing it, the key is filed under an empty name instead of under
            // stray bytes.
            char serial[33] = {}, label[129], manufacturer[65], model[65];
            int32_t v[10];
            token_get_info_ex(index, serial, label, manufacturer, model, &v[0], &v[1], &v[2], &v[3], &v[4],
                              &v[5], &v[6], &v[7], &v[8], &v[9]);
            keys_[serial] = index;
            results[serial] = connected;
        }
        return results;
    }

    struct PinState
    {
        // No real answer is -9, so a field the library leaves unwritten shows up in the
        // comparison.
        int32_t remaining = -9, max = -9, exact = -9, flags = -9, locked = -9, defaultPin = -9;
    };
    static PinState State(int32_t key)
    {
        PinState s;
        EXPECT_EQ(
            token_get_pin_state(key, 1, &s.remaining, &s.max, &s.exact, &s.flags, &s.locked, &s.defaultPin),
            0);
        return s;
    }

    std::map<std::string, int32_t> keys_;
};

TEST_F(VantorSimToken, ExactPinStateAndDefaultPin)
{
    PinState a = State(keys_.at("SIMA"));
    EXPECT_EQ(a.remaining, 10);
    EXPECT_EQ(a.max, 10);
    EXPECT_EQ(a.exact, 1);
    EXPECT_EQ(a.locked, 0);
    EXPECT_EQ(a.defaultPin, 0);
    EXPECT_EQ(State(keys_.at("SIMB")).defaultPin, 1);
}

TEST_F(VantorSimToken, WrongPinsCountDownToTheLockAndOnlyTheLoginSpendsATry)
{
    const int32_t key = keys_.at("SIMA");
    int32_t remaining = -5;
    ASSERT_EQ(token_login(key, "12345678", &remaining), 0);
    EXPECT_EQ(remaining, 10);
    EXPECT_EQ(token_login(key, "00000000", &remaining), CKR_PIN_INCORRECT_);
    EXPECT_EQ(remaining, 9);
    EXPECT_EQ(State(key).remaining, 9) << "reading the state spends nothing";
    // Puts the counter at one try left, so the next wrong PIN uses it up without eight more
    // failing logins.
    ASSERT_EQ(simkey::Sim(Args({"set-retries", "SIMA", "--user", "1"})), 0);
    // A key may report the wrong PIN that takes the last try as incorrect or as already locked.
    // Both pass, but the count must be 0 either way.
    const int32_t last = token_login(key, "00000000", &remaining);
    EXPECT_TRUE(last == CKR_PIN_INCORRECT_ || last == CKR_PIN_LOCKED_) << last;
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(State(key).locked, 1);
    // Set back so that the 0 checked below has to come from this call. The PIN is the right one,
    // yet a locked key refuses it.
    remaining = -5;
    EXPECT_EQ(token_login(key, "12345678", &remaining), CKR_PIN_LOCKED_);
    EXPECT_EQ(remaining, 0);
}

TEST_F(VantorSimToken, ChangesPinAndRenamesTheKey)
{
    const int32_t key = keys_.at("SIMB");
    int32_t remaining = 0;
    ASSERT_EQ(token_login(key, "12345678", &remaining), 0);
    ASSERT_EQ(token_change_upin(key, "12345678", "87654321"), 0);
    EXPECT_EQ(State(key).defaultPin, 0);
    ASSERT_EQ(token_logout(key), 0);
    EXPECT_EQ(token_login(key, "12345678", &remaining), CKR_PIN_INCORRECT_);
    EXPECT_EQ(token_login(key, "87654321", &remaining), 0);

    // The library looks for the terminating zero within 64 bytes, hence the full-size array. In
    // UTF-8 this text has 14 characters but 16 bytes, within the key's limit of 32.
    char label[64] = "Büro Schlüssel";
    ASSERT_EQ(token_set_label(key, label), 0);
    char serial[33], got[129], manufacturer[65], model[65];
    int32_t v[10];
    ASSERT_EQ(token_get_info_ex(key, serial, got, manufacturer, model, &v[0], &v[1], &v[2], &v[3], &v[4],
                                &v[5], &v[6], &v[7], &v[8], &v[9]),
              0);
    EXPECT_STREQ(got, label);
    char tooLong[64];
    std::fill(std::begin(tooLong), std::end(tooLong), 'x');
    EXPECT_EQ(token_set_label(key, tooLong), VANTOR_E_BAD_ARGUMENT) << "no terminating zero in 64 bytes";
    // Now a 40-byte text with its terminator: it passes the check for a missing zero and fails on
    // the key's own length limit instead.
    tooLong[40] = 0;
    EXPECT_NE(token_set_label(key, tooLong), 0) << "the key takes at most 32 bytes";
}

TEST_F(VantorSimToken, EmptyPinLogsInThroughTheFingerprintSensor)
{
    const int32_t key = keys_.at("SIMC");
    ASSERT_EQ(simkey::Sim(Args({"finger", "SIMC", "enroll", "3"})), 0);
    // The touch is arranged before the login because this thread is busy inside token_login while
    // the sensor waits. The finger must already be enrolled under the same number.
    ASSERT_EQ(simkey::Sim(Args({"finger", "SIMC", "present", "3", "--after", "100"})), 0);
    int32_t remaining = 0;
    EXPECT_EQ(token_login(key, "", &remaining), 0);
    int32_t algorithm = 0, bits = 0;
    EXPECT_EQ(container_get_prikey(key, "none", 1, &algorithm, &bits), VANTOR_E_NOT_FOUND);
}

TEST_F(VantorSimToken, ContainersAndKeysOfTheSimulatedKey)
{
    const int32_t key = keys_.at("SIMA");
    std::vector<char> names(8192);
    uint32_t length = 8192;
    ASSERT_EQ(container_load_all(key, names.data(), &length), 0);
    // The length counts the zero after each name, the last one included: 11 + 1 and 8 + 1 make 21.
    // Both strings are built with a length because a plain C string would end at the first zero.
    EXPECT_EQ(std::string(names.data(), length), std::string("My Exchange\0Sign Key\0", 21));
    int32_t algorithm = -1, bits = -1;
    uint8_t blob[256];
    uint32_t blobLength = sizeof blob;
    ASSERT_EQ(container_get_pubkey(key, "Sign Key", 2, &algorithm, &bits, blob, &blobLength), 0);
    EXPECT_EQ(algorithm, 3);
    EXPECT_EQ(bits, 256);
    // An uncompressed P-256 point is one 0x04 byte and two coordinates of 32 bytes: 1 + 32 + 32 =
    // 65.
    EXPECT_EQ(blobLength, 65u);
    EXPECT_EQ(blob[0], 0x04);
    // The call before left 65 here; the full capacity is restored so that the missing certificate,
    // not a short buffer, decides the result.
    blobLength = sizeof blob;
    EXPECT_EQ(container_get_pubkey(key, "Sign Key", 1, &algorithm, &bits, blob, &blobLength),
              VANTOR_E_NOT_FOUND);
    int32_t remaining = 0;
    ASSERT_EQ(token_login(key, "12345678", &remaining), 0);
    ASSERT_EQ(container_get_prikey(key, "My Exchange", 1, &algorithm, &bits), 0);
    EXPECT_EQ(algorithm, 0);
    EXPECT_EQ(bits, 2048);
}

TEST_F(VantorSimToken, KeyThatVanishesBeforeItsConnectFailsAlone)
{
    uint32_t slotIds[32];
    uint32_t count = 32;
    ASSERT_EQ(token_find(slotIds, &count), 0);
    ASSERT_EQ(count, 3u);
    // The key goes after the search listed it and before its connect. Failures are summed over the
    // three indices, so the test does not depend on which index SIMB got.
    ASSERT_EQ(simkey::Sim(Args({"remove", "SIMB"})), 0);
    int failures = 0;
    for (uint32_t i = 0; i < count; ++i)
        failures += token_connect(static_cast<int32_t>(i)) != 0 ? 1 : 0;
    EXPECT_EQ(failures, 1);
}

TEST_F(VantorSimToken, KeyPulledOutBetweenCallsGivesErrorsNotStaleData)
{
    const int32_t key = keys_.at("SIMA");
    std::vector<uint8_t> cert(16384);
    uint32_t length = 16384;
    // A successful read first, so that the library has had the chance to keep the certificate. The
    // same read after the removal must fail instead of being answered from memory.
    ASSERT_EQ(container_get_cert(key, "My Exchange", 1, cert.data(), &length), 0);
    ASSERT_EQ(simkey::Sim(Args({"remove", "SIMA"})), 0);
    length = 16384;
    EXPECT_NE(container_get_cert(key, "My Exchange", 1, cert.data(), &length), 0);
    std::vector<char> names(8192);
    uint32_t namesLength = 8192;
    EXPECT_NE(container_load_all(key, names.data(), &namesLength), 0);
    int32_t remaining = 0;
    EXPECT_NE(token_login(key, "12345678", &remaining), 0);
    int32_t s[6];
    EXPECT_NE(token_get_pin_state(key, 1, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5]), 0);
    char serial[33], label[129], manufacturer[65], model[65];
    int32_t v[10];
    EXPECT_NE(token_get_info_ex(key, serial, label, manufacturer, model, &v[0], &v[1], &v[2], &v[3], &v[4],
                                &v[5], &v[6], &v[7], &v[8], &v[9]),
              0);

    // Plugged in again, it works after a new search.
    ASSERT_EQ(simkey::Sim(Args({"insert", "SIMA"})), 0);
    // Find also rebuilds keys_, so the index is looked up again below; the one in key belongs to
    // the earlier search.
    const auto connected = Find();
    ASSERT_EQ(connected.at("SIMA"), 0);
    length = 16384;
    EXPECT_EQ(container_get_cert(keys_.at("SIMA"), "My Exchange", 1, cert.data(), &length), 0);
}

} // namespace
