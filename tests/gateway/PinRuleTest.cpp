// The PIN rule both programs follow and its wording: the key's limits, when a change can be
// confirmed, the refusals of a new PIN, the check before a PIN step, and the texts of each
// cause in the built-in Chinese and in the shipped English language file. The expected texts are
// written out, so a text that moves to another entry or loses a part is caught.
#include "common/gateway/PinRule.h"
#include "FakeTokenGateway.h"
#include "common/config/LanguageInfoAPI.h"
#include "common/gateway/PinWording.h"
#include "common/texts/InterfaceTexts.h"

#include <gtest/gtest.h>

namespace {

enum class Language
{
    Chinese,
    English,
};

void UseLanguage(Language language)
{
    ResetTexts();
    if (language == Language::English) {
        ASSERT_TRUE(LoadLanguageFile(QStringLiteral(TOKEN_SOURCE_DIR "/data/Languages/EN_1033.lng")));
    }
}

class PinRuleTest : public ::testing::Test
{
protected:
    void TearDown() override { ResetTexts(); }
};

} // namespace

TEST_F(PinRuleTest, LimitsAreTheKeysOwnAndAPinIsNeverEmpty)
{
    struct Case
    {
        int32_t keyMin, keyMax;
        int32_t min, max;
    } cases[] = {
        {6, 8, 6, 8},    {4, 255, 4, 255}, // SoftHSM2
        {8, 8, 8, 8},    {0, 16, 1, 16},   // a module that allows an empty PIN: never empty here
        {-1, -1, 1, 16},                   // limits the module does not report: a PIN field's length
        {6, -1, 6, 16},  {20, -1, 20, 20}, {8, 6, 8, 16}, // a maximum below the minimum is no limit
    };
    for (const Case &c : cases) {
        const PinLimits limits = PinLimitsOf(c.keyMin, c.keyMax);
        EXPECT_EQ(limits.min, c.min) << c.keyMin << "--" << c.keyMax;
        EXPECT_EQ(limits.max, c.max) << c.keyMin << "--" << c.keyMax;
    }
    TKeyInfo key;
    key.minPinLength = 6;
    key.maxPinLength = 12;
    EXPECT_EQ(PinLimitsOf(key).min, 6);
    EXPECT_EQ(PinLimitsOf(key).max, 12);
}

// Each cause once through the rule as both programs run it: the check before the step (on the
// key's PIN state), whether the change can be confirmed (the enable rule), the new PIN's check,
// and the text the user reads in either language. The same texts serve both programs.
TEST_F(PinRuleTest, EachCauseGivesItsOneRefusalInBothLanguages)
{
    enum Key
    {
        Plain,
        Locked,
        NotInitialised,
        Unreadable
    };
    struct Case
    {
        const char *name;
        int32_t keyMin, keyMax;
        Key key;
        const char16_t *oldPin, *newPin, *confirmation;
        bool canConfirm;
        PinStepCheck::Stop stop;
        NewPinFault fault;
        QString chinese, english; // what the user reads; empty: nothing, the PIN goes to the key
    } cases[] = {
        {"too short for the key's minimum", 6, 8, Plain, u"12345678", u"12345", u"12345", false,
         PinStepCheck::Stop::None, NewPinFault::Length, QStringLiteral("用户PIN码不符合长度要求！(6--8)"),
         QStringLiteral("Invalid user PIN length (6--8)")},
        // The tray once let four characters confirm on any key: the key's minimum holds there too.
        {"four characters on a key of six", 6, 16, Plain, u"1234", u"1234", u"1234", false,
         PinStepCheck::Stop::None, NewPinFault::Length, QStringLiteral("用户PIN码不符合长度要求！(6--16)"),
         QStringLiteral("Invalid user PIN length (6--16)")},
        {"old PIN too short to be the key's", 6, 16, Plain, u"12345", u"876543", u"876543", false,
         PinStepCheck::Stop::None, NewPinFault::None, QString(), QString()},
        {"four characters on a key of four", 4, 16, Plain, u"1234", u"5678", u"5678", true,
         PinStepCheck::Stop::None, NewPinFault::None, QString(), QString()},
        {"mismatch", 6, 8, Plain, u"12345678", u"87654321", u"87654320", true, PinStepCheck::Stop::None,
         NewPinFault::Mismatch, QStringLiteral("新口令和确认口令必须相同！"),
         QStringLiteral("The new PIN and its confirmation must match.")},
        // The new PIN may equal the old one: the key decides.
        {"same as old", 6, 8, Plain, u"12345678", u"12345678", u"12345678", true, PinStepCheck::Stop::None,
         NewPinFault::None, QString(), QString()},
        {"empty", 6, 8, Plain, u"", u"", u"", false, PinStepCheck::Stop::None, NewPinFault::Length,
         QStringLiteral("用户PIN码不符合长度要求！(6--8)"), QStringLiteral("Invalid user PIN length (6--8)")},
        // Limits the module does not report still refuse an empty PIN, naming what a field takes.
        {"empty, limits unknown", -1, -1, Plain, u"", u"", u"", false, PinStepCheck::Stop::None,
         NewPinFault::Length, QStringLiteral("用户PIN码不符合长度要求！(1--16)"),
         QStringLiteral("Invalid user PIN length (1--16)")},
        {"too long", 6, 8, Plain, u"12345678", u"123456789", u"123456789", true, PinStepCheck::Stop::None,
         NewPinFault::Length, QStringLiteral("用户PIN码不符合长度要求！(6--8)"),
         QStringLiteral("Invalid user PIN length (6--8)")},
        {"characters", 6, 16, Plain, u"12345678", u"pass word", u"pass word", true, PinStepCheck::Stop::None,
         NewPinFault::Characters,
         QStringLiteral("参数超出范围\n0-9 A-Z a-z !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"),
         QStringLiteral("Value out of range\n0-9 A-Z a-z !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~")},
        {"locked", 6, 8, Locked, u"12345678", u"87654321", u"87654321", true, PinStepCheck::Stop::Locked,
         NewPinFault::None, QStringLiteral("USBKey已锁死"), QStringLiteral("The USB key is locked")},
        {"not initialised", 6, 8, NotInitialised, u"12345678", u"87654321", u"87654321", true,
         PinStepCheck::Stop::NotInitialised, NewPinFault::None,
         QStringLiteral("设备未初始化，请与管理员联系"),
         QStringLiteral("The key has not been initialised. Please contact your administrator.")},
        // A key that does not answer is no refusal of the PIN: each program reports it as a key
        // failure (or, in the tray's default-PIN check, not at all).
        {"PIN state unread", 6, 8, Unreadable, u"12345678", u"87654321", u"87654321", true,
         PinStepCheck::Stop::StateUnread, NewPinFault::None, QString(), QString()},
    };
    for (const Language language : {Language::Chinese, Language::English}) {
        UseLanguage(language);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (language == Language::English ? " (English)" : " (Chinese)"));
            FakeTokenGateway gateway;
            gateway.keys.push_back(FakeTokenGateway::MakeKey(QStringLiteral("RULE000000000001")));
            TKeyInfo &info = gateway.keys[0].info;
            info.minPinLength = c.keyMin;
            info.maxPinLength = c.keyMax;
            if (c.key == Locked)
                gateway.keys[0].retries = 0;
            if (c.key == NotInitialised)
                info.initialised = 0;
            if (c.key == Unreadable)
                gateway.failing[QStringLiteral("token_get_pin_state")] = kCkrDeviceRemoved;

            const PinStepCheck check = CheckBeforePinStep(gateway, 0, &info);
            EXPECT_EQ(check.stop, c.stop);
            const PinLimits limits = PinLimitsOf(info);
            const QString oldPin = QString::fromUtf16(c.oldPin);
            const QString newPin = QString::fromUtf16(c.newPin);
            const QString confirmation = QString::fromUtf16(c.confirmation);
            EXPECT_EQ(PinFieldsFilled(limits, {oldPin.size(), newPin.size(), confirmation.size()}),
                      c.canConfirm);
            const NewPinFault fault =
                CheckNewPin(SecurePin(newPin), SecurePin(confirmation), info.minPinLength, info.maxPinLength);
            EXPECT_EQ(fault, c.fault);

            const QString shown = check.stop != PinStepCheck::Stop::None ? PinStepRefusalText(check.stop)
                                                                         : NewPinRefusalText(fault, limits);
            EXPECT_EQ(shown, language == Language::English ? c.english : c.chinese);
            // The check reads the key only when its record says it is initialised, and never
            // sends a PIN.
            EXPECT_EQ(gateway.CallCount(QStringLiteral("token_get_pin_state")),
                      c.key == NotInitialised ? 0 : 1);
            EXPECT_EQ(gateway.KeyPinCalls(), 0);
        }
    }
}

TEST_F(PinRuleTest, WithoutTheRecordOnlyThePinStateIsChecked)
{
    // The tray's default-PIN check and the manager's renaming do not ask whether the key is
    // initialised; they pass the state on.
    FakeTokenGateway gateway;
    gateway.keys.push_back(FakeTokenGateway::MakeKey(QStringLiteral("RULE000000000001")));
    gateway.keys[0].info.initialised = 0;
    gateway.keys[0].defaultPin = 1;
    PinStepCheck check = CheckBeforePinStep(gateway, 0);
    EXPECT_EQ(check.stop, PinStepCheck::Stop::None);
    EXPECT_EQ(check.state.defaultPin, 1);
    EXPECT_EQ(check.state.remainingRetries, 10);

    gateway.failing[QStringLiteral("token_get_pin_state")] = kCkrDeviceError;
    check = CheckBeforePinStep(gateway, 0);
    EXPECT_EQ(check.stop, PinStepCheck::Stop::StateUnread);
    EXPECT_EQ(check.code, kCkrDeviceError);
    EXPECT_EQ(gateway.calls, (QStringList{"token_get_pin_state(0,1)", "token_get_pin_state(0,1)"}));
}

// A refused PIN by the tries the key reported; -1 is what the token library reports for a module
// without a retry counter (SoftHSM2, for one). The two programs word an old PIN refused with no
// try left differently: the manager says the key is locked, the tray counts down to 0.
TEST_F(PinRuleTest, RefusedPinTextsFollowTheTriesLeftAndTheProgram)
{
    struct Case
    {
        const char *name;
        int32_t tries;
        QString login;               // the manager's login
        QString oldManager, oldTray; // an old PIN at a change
        QString loginEn, oldManagerEn, oldTrayEn;
    } cases[] = {
        {"three left", 3, QStringLiteral("口令不正确\n您还有3次机会"),
         QStringLiteral("原口令不正确,您还有3次重试机会"), QStringLiteral("原口令不正确,您还有3次重试机会"),
         QStringLiteral("Incorrect PIN\nAttempts left: 3"),
         QStringLiteral("The old PIN is incorrect. Attempts left: 3"),
         QStringLiteral("The old PIN is incorrect. Attempts left: 3")},
        {"none left", 0, QStringLiteral("USBKey已锁死"), QStringLiteral("USBKey已锁死"),
         QStringLiteral("原口令不正确,您还有0次重试机会"), QStringLiteral("The USB key is locked"),
         QStringLiteral("The USB key is locked"),
         QStringLiteral("The old PIN is incorrect. Attempts left: 0")},
        {"tries unknown", -1, QStringLiteral("口令不正确"), QStringLiteral("口令不正确"),
         QStringLiteral("口令不正确"), QStringLiteral("Incorrect PIN"), QStringLiteral("Incorrect PIN"),
         QStringLiteral("Incorrect PIN")},
    };
    for (const Language language : {Language::Chinese, Language::English}) {
        UseLanguage(language);
        const bool english = language == Language::English;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (english ? " (English)" : " (Chinese)"));
            EXPECT_EQ(LoginRefusalText(c.tries), english ? c.loginEn : c.login);
            EXPECT_EQ(OldPinRefusalText(c.tries, PinWording::Manager),
                      english ? c.oldManagerEn : c.oldManager);
            EXPECT_EQ(OldPinRefusalText(c.tries, PinWording::Tray), english ? c.oldTrayEn : c.oldTray);
        }
    }
}
