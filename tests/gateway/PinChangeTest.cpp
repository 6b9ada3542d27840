// The PIN as the programs hold it: the wiping buffer, the new PIN's policy check and the one user
// PIN change both programs run, over the fake gateway.
#include "common/gateway/PinChange.h"
#include "FakeTokenGateway.h"
#include "common/gateway/SecurePin.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

bool AllZero(std::span<const char> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

} // namespace

// The wipe is read back from the buffer's memory, which the PIN keeps until it is released.
TEST(SecurePinTest, WipeClearsTheHeldBytes)
{
    SecurePin pin;
    pin.Set(QStringLiteral("12345678"));
    EXPECT_STREQ(pin.Data(), "12345678");
    const std::span<const char> storage = pin.StorageForTest();
    ASSERT_GE(storage.size(), 9u);
    ASSERT_EQ(std::string(storage.data(), 8), "12345678");
    pin.Wipe();
    EXPECT_TRUE(pin.IsEmpty());
    EXPECT_STREQ(pin.Data(), "");
    // Still the same memory, so what is read below is what the PIN held.
    ASSERT_EQ(pin.StorageForTest().data(), storage.data());
    EXPECT_TRUE(AllZero(storage));
}

TEST(SecurePinTest, ReplacedAndCopiedPinsKeepOneBufferEach)
{
    SecurePin pin(u"1234");
    SecurePin longer(u"a much longer PIN");
    pin.Assign(longer);
    EXPECT_STREQ(pin.Data(), "a much longer PIN");
    EXPECT_TRUE(pin == longer);
    // A shorter PIN goes into the same buffer and leaves nothing of the longer one behind it.
    const std::span<const char> storage = pin.StorageForTest();
    pin.Set(u"short");
    ASSERT_EQ(pin.StorageForTest().data(), storage.data());
    EXPECT_STREQ(pin.Data(), "short");
    EXPECT_TRUE(AllZero(storage.subspan(6)));
    // UTF-8, as the token library receives it.
    pin.Set(u"ä1");
    EXPECT_EQ(pin.Size(), 3u);
    EXPECT_EQ(pin.Text(), QStringLiteral("ä1"));
}

TEST(NewPinPolicy, ChecksConfirmationCharactersAndLength)
{
    struct Case
    {
        const char16_t *pin, *confirmation;
        int minLength, maxLength;
        NewPinFault fault;
    } cases[] = {
        {u"87654321", u"87654321", 6, 16, NewPinFault::None},
        {u"87654321", u"87654320", 6, 16, NewPinFault::Mismatch},
        {u"8765", u"8765", 6, 16, NewPinFault::Length},
        {u"123456789", u"123456789", 6, 8, NewPinFault::Length},
        {u"123456", u"123456", 6, 6, NewPinFault::None},
        // Refused for the characters before any length is counted: six characters are 18 bytes.
        {u"密码密码密码", u"密码密码密码", 6, 16, NewPinFault::Characters},
        {u"äää", u"äää", 6, 8, NewPinFault::Characters},
        {u"pass word", u"pass word", 6, 16, NewPinFault::Characters},
        {u"1234\t678", u"1234\t678", 6, 16, NewPinFault::Characters},
        {u"a!~Z9{|}", u"a!~Z9{|}", 6, 16, NewPinFault::None},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CheckNewPin(SecurePin(c.pin), SecurePin(c.confirmation), c.minLength, c.maxLength), c.fault)
            << QString::fromUtf16(c.pin).toStdString();
    }
}

TEST(PinChangeOperation, OutcomesAndTheCallsThatLedThere)
{
    struct Case
    {
        const char *name;
        std::vector<FakeTokenGateway::LoginAnswer> logins;
        int32_t change;
        PinChangeResult::Outcome outcome;
        int32_t triesLeft, code;
        QStringList calls;
    } cases[] = {
        {"changed",
         {},
         0,
         PinChangeResult::Outcome::Done,
         0,
         0,
         {"token_login(0)", "token_logout(0)", "token_change_upin(0)"}},
        {"old PIN refused",
         {{kCkrPinIncorrect, 3}},
         0,
         PinChangeResult::Outcome::OldPinRefused,
         3,
         kCkrPinIncorrect,
         {"token_login(0)"}},
        {"old PIN refused, tries unknown",
         {{kCkrPinIncorrect, -1}},
         0,
         PinChangeResult::Outcome::OldPinRefused,
         -1,
         kCkrPinIncorrect,
         {"token_login(0)"}},
        {"locked by this try",
         {{kCkrPinLocked, 0}},
         0,
         PinChangeResult::Outcome::OldPinRefused,
         0,
         kCkrPinLocked,
         {"token_login(0)"}},
        // A login that fails for another reason is a key that went away, not a wrong PIN.
        {"gone at the check",
         {{kCkrDeviceRemoved, 0}},
         0,
         PinChangeResult::Outcome::KeyGone,
         0,
         kCkrDeviceRemoved,
         {"token_login(0)"}},
        // The change fails; the old PIN still logs in: the change's own code.
        {"change refused",
         {},
         0xA1,
         PinChangeResult::Outcome::Failed,
         0,
         0xA1,
         {"token_login(0)", "token_logout(0)", "token_change_upin(0)", "token_login(0)"}},
        {"old PIN no longer taken",
         {{0, 0}, {kCkrPinIncorrect, 2}},
         kCkrDeviceError,
         PinChangeResult::Outcome::OldPinRefused,
         2,
         kCkrPinIncorrect,
         {"token_login(0)", "token_logout(0)", "token_change_upin(0)", "token_login(0)"}},
        {"gone during the change",
         {{0, 0}, {kCkrDeviceRemoved, 0}},
         kCkrDeviceRemoved,
         PinChangeResult::Outcome::KeyGone,
         0,
         kCkrDeviceRemoved,
         {"token_login(0)", "token_logout(0)", "token_change_upin(0)", "token_login(0)"}},
    };
    for (const Case &c : cases) {
        FakeTokenGateway gateway;
        gateway.keys.push_back(FakeTokenGateway::MakeKey(QStringLiteral("PIN0000000000001")));
        gateway.logins.assign(c.logins.begin(), c.logins.end());
        if (c.change)
            gateway.failing[QStringLiteral("token_change_upin")] = c.change;
        const PinChangeResult result =
            ChangeUserPin(gateway, 0, SecurePin(u"12345678"), SecurePin(u"87654321"));
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        if (c.outcome == PinChangeResult::Outcome::OldPinRefused) {
            EXPECT_EQ(result.triesLeft, c.triesLeft) << c.name;
        }
        if (c.outcome != PinChangeResult::Outcome::Done) {
            EXPECT_EQ(result.code, c.code) << c.name;
        }
        EXPECT_EQ(gateway.calls, c.calls) << c.name;
        EXPECT_EQ(gateway.keys[0].pin, c.outcome == PinChangeResult::Outcome::Done ? "87654321" : "12345678")
            << c.name;
        for (const QString &pin : gateway.loginPins)
            EXPECT_EQ(pin, QStringLiteral("12345678")) << c.name;
    }
}
