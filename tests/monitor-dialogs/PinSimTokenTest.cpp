// The default-PIN prompt and the PIN change on the simulated key, through the real gateway and
// token library: the key's default flag, its retry counter and the operation log.
#include "../gateway/GatewayTestSupport.h"
#include "../vantor/SimTokenFixture.h"
#include "DialogSteps.h"
#include "DialogsTestSupport.h"
#include "common/gateway/RealTokenGateway.h"
#include "common/texts/InterfaceTexts.h"
#include "common/ui/MessageBoxes.h"
#include "monitor/dialogs/TrayDialogs.h"

#include <gtest/gtest.h>
#include <memory>

using namespace dialogstest;
using monitor::TrayDialogs;
using simkey::Args;

namespace {

// Runs the same dialog flow on a simulated key, so the retry counter, the lock and the default
// flag come from the token library and not from scripted answers. SetUp creates and inserts the
// key, starts the log, loads the library and reads the key's data before it builds the dialogs.
// The tests queue their steps, run the flow, and then compare the boxes with what the simulator's
// "show" command and the raw log report.
class PinSimTokenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetTexts();
        MessageBoxes::setTestMode(true);
        simkey::ResetStore();
        // The minimum of 8 lets a test prove that the limit really travels from the key into
        // TKeyInfo.
        ASSERT_EQ(simkey::Sim(Args({"create", "--serial", "SIMD", "--default-pin", "--min-pin", "8"})), 0);
        ASSERT_EQ(simkey::Sim(Args({"insert", "SIMD"})), 0);
        gatewaytest::EnableLog(QStringLiteral("keylog"));
        ASSERT_EQ(
            gateway.InitTokenLibrary(QLatin1String(simkey::ModulePath()), QString(), QString(), QString()),
            0);
        ASSERT_EQ(gateway.FindKeys(keyCount), 0);
        ASSERT_EQ(keyCount, 1);
        // Fills key, which the firstKey callback hands to the dialogs, so it has to succeed before
        // they are used.
        ASSERT_EQ(gateway.token_get_info_ex(0, key), 0);

        folder_ = FreshFolder(QStringLiteral("simpin"));
        settings.DefaultPINMode = 1;
        monitor::TrayDialogsContext context;
        context.gateway = &gateway;
        context.appFolder = folder_;
        context.appInfo = &appInfo;
        context.settings = &settings;
        context.settingsPath = folder_ + QStringLiteral("UserConfig.ini");
        context.keyCount = [this] { return keyCount; };
        context.firstKey = [this] { return &key; };
        dialogs = std::make_unique<TrayDialogs>(context);
        script = std::make_unique<DialogScript>(*dialogs);
    }
    void TearDown() override
    {
        // The dialogs hold a pointer to the gateway, so they are gone before the library is shut
        // down.
        script.reset();
        dialogs.reset();
        gateway.uninit_pkcs11();
        MessageBoxes::setTestMode(false);
    }
    // Returns the simulator's own description of the key, which makes it a check that does not
    // pass through the gateway under test.
    QString Show()
    {
        QString out;
        EXPECT_EQ(simkey::Sim(Args({"show", "SIMD"}), &out), 0);
        return out;
    }

    RealTokenGateway gateway;
    int32_t keyCount = 0;
    TKeyInfo key;
    TAPPInfo appInfo;
    TUserConfigInfo settings;
    std::unique_ptr<TrayDialogs> dialogs;
    std::unique_ptr<DialogScript> script;
    QString folder_;
};

// The first old PIN, "1111", is shorter than the key's minimum of 8 but is still sent and costs a
// try, so the first box reports 9 left. The prompt and two change dialogs make 3 opened.
TEST_F(PinSimTokenTest, PromptThenAWrongAndARightOldPinClearTheDefaultFlag)
{
    ASSERT_TRUE(Show().contains(QLatin1String("default PIN: yes")));
    EXPECT_EQ(key.minPinLength, 8);
    script->Then(Answer(true, true));
    // Wrong old PIN first: the key counts the try, and the dialog comes again.
    script->Then(Change(QStringLiteral("1111"), QStringLiteral("Nw-PIN-2026")));
    script->Then(Change(QStringLiteral("12345678"), QStringLiteral("Nw-PIN-2026")));
    dialogs->CheckDefaultPIN();

    EXPECT_EQ(script->opened, 3);
    EXPECT_EQ(script->unscripted, 0);
    const QStringList boxes = MessageBoxes::takeShownTexts();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0], BuiltInText(TextKey::K_OldCheck).replace(QLatin1String("%d"), QStringLiteral("9")));
    EXPECT_EQ(boxes[1], BuiltInText(TextKey::K_Set_Yes));
    const QString shown = Show();
    EXPECT_TRUE(shown.contains(QLatin1String("default PIN: no"))) << shown.toStdString();

    // The new PIN opens the key, and no PIN ever reached the operation log.
    int32_t tries = 0;
    EXPECT_EQ(gateway.token_login(0, SecurePin(u"Nw-PIN-2026"), tries), 0);
    gateway.token_logout(0);
    const QByteArray log = gatewaytest::RawLog();
    // Proves that the change was logged at all; without it, the missing PINs below would say
    // nothing.
    EXPECT_TRUE(log.contains("token_change_upin"));
    for (const char *pin : {"1111", "12345678", "Nw-PIN-2026"})
        EXPECT_FALSE(log.contains(pin)) << pin;
}

TEST_F(PinSimTokenTest, KeyLockedDuringTheLoopEndsItWithTheLockedMessage)
{
    // With one try left, the single wrong PIN brings the counter to 0 and locks the key.
    ASSERT_EQ(simkey::Sim(Args({"set-retries", "SIMD", "--user", "1"})), 0);
    script->Then(Answer(true, true));
    script->Then(Change(QStringLiteral("99999999"), QStringLiteral("87654321")));
    dialogs->CheckDefaultPIN();
    EXPECT_EQ(script->opened, 2);
    EXPECT_EQ(script->unscripted, 0);
    // Two boxes in this order: the wrong-PIN text with 0 tries, then the locked message from the
    // state query that follows. The dialog does not come back.
    EXPECT_EQ(MessageBoxes::takeShownTexts(),
              (QStringList{BuiltInText(TextKey::K_OldCheck).replace(QLatin1String("%d"), QStringLiteral("0")),
                           BuiltInText(TextKey::K_Dead)}));
    // The change never reached the key, so it still has its default PIN although it is locked.
    EXPECT_TRUE(Show().contains(QLatin1String("default PIN: yes")));
    EXPECT_FALSE(dialogs->PromptActive());
}

TEST_F(PinSimTokenTest, CancelledChangeLeavesTheKeyAsItWas)
{
    const QString before = Show();
    script->Then(CancelChange());
    EXPECT_EQ(dialogs->ChangeUserPIN(), 0);
    // Compares the whole description, so a difference in anything the simulator prints about the
    // key fails the test.
    EXPECT_EQ(Show(), before);
    EXPECT_FALSE(gatewaytest::RawLog().contains("token_login"));
}

} // namespace
