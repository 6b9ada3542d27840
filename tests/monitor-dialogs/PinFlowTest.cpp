// The PIN change and the default-PIN prompt flow over a scripted gateway: what reaches the key,
// which boxes the user sees, what the settings file records, and how a removal ends the flow.
#include "DialogSteps.h"
#include "DialogsTestSupport.h"
#include "common/texts/InterfaceTexts.h"
#include "common/ui/MessageBoxes.h"
#include "monitor/dialogs/TrayDialogs.h"

#include <gtest/gtest.h>
#include <memory>

using namespace dialogstest;
using monitor::TrayDialogs;

namespace {

// Runs TrayDialogs on a fake gateway that answers from lists and records its calls. Each test
// queues one step per expected dialog with Then before it makes the call under test, because that
// call returns only after the dialogs have closed. A step receives the open dialog, acts on it and
// ends it. Afterwards the test compares the dialogs opened, the calls and PINs that reached the
// gateway, the boxes and the settings file. TrayDialogs reads the key count through a callback, so
// a step that changes keyCount acts like a removal in the middle of the flow.
constexpr int32_t kPinIncorrect = 0xA0;
constexpr int32_t kPinLocked = 0xA4;
// Decimal 50, the form in which the error box shows it.
constexpr int32_t kDeviceRemoved = 0x32;

// The context given to TrayDialogs holds pointers to these members and lambdas that capture the
// fixture, so the members have to outlive the dialogs object.
class PinFlowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetTexts();
        MessageBoxes::setTestMode(true);
        // A fresh folder has no settings file yet, which lets a test tell "never saved" from a
        // saved 0 or 1.
        folder_ = FreshFolder(QStringLiteral("pinflow"));
        settings.DefaultPINMode = 1;
        key.minPinLength = 6;
        key.maxPinLength = 16;

        monitor::TrayDialogsContext context;
        context.gateway = &gateway;
        context.appFolder = folder_;
        context.appInfo = &appInfo;
        context.settings = &settings;
        context.settingsPath = SettingsPath();
        context.keyCount = [this] { return keyCount; };
        // Gives null once keyCount is 0, so a step that sets the count to 0 also takes the key
        // itself away.
        context.firstKey = [this] { return keyCount > 0 ? &key : nullptr; };
        context.firstKeySlot = [this] { return slot; };
        dialogs = std::make_unique<TrayDialogs>(context);
        script = std::make_unique<DialogScript>(*dialogs);
    }
    void TearDown() override
    {
        // The script was built on the dialogs object, so it goes first.
        script.reset();
        dialogs.reset();
        MessageBoxes::setTestMode(false);
    }

    // The name is simply appended, so folder_ has to end with a separator.
    QString SettingsPath() const { return folder_ + QStringLiteral("UserConfig.ini"); }
    // DefaultPINMode as the settings file holds it; -1 when the file was never written.
    int SavedDefaultPinMode() const
    {
        if (!QFile::exists(SettingsPath()))
            return -1;
        // Reads the file back into a separate object, so the result shows what was saved and not
        // what the settings in memory hold.
        TUserConfigInfo saved;
        ReadUserConfigInfo(SettingsPath(), saved);
        return saved.DefaultPINMode;
    }
    // Builds the expected wrong-PIN text by putting the number in place of "%d"; OldCheck(0) is
    // the text for a key that this try has locked.
    static QString OldCheck(int tries)
    {
        return BuiltInText(TextKey::K_OldCheck).replace(QLatin1String("%d"), QString::number(tries));
    }

    FakeGateway gateway;
    TAPPInfo appInfo;
    TUserConfigInfo settings;
    TKeyInfo key;
    int keyCount = 1;
    int32_t slot = 0;
    std::unique_ptr<TrayDialogs> dialogs;
    std::unique_ptr<DialogScript> script;
    QString folder_;
};

TEST_F(PinFlowTest, CancelledChangeDoesNotTouchTheKey)
{
    script->Then(CancelChange());
    // 0 is also the result of a successful change. In the outcome table below, 1 is returned only
    // when the key refused the old PIN.
    EXPECT_EQ(dialogs->ChangeUserPIN(), 0);
    EXPECT_EQ(script->opened, 1);
    EXPECT_EQ(gateway.KeyPinCalls(), 0);
    EXPECT_TRUE(MessageBoxes::takeShownTexts().isEmpty());
}

TEST_F(PinFlowTest, OldPinOfFourCharactersGoesToTheKeyWhateverItsMinimum)
{
    script->Then(Change(QStringLiteral("1234"), QStringLiteral("87654321")));
    EXPECT_EQ(dialogs->ChangeUserPIN(), 0);
    // The order matters: the login proves the old PIN, and the session is logged out again before
    // the change is sent with both PINs.
    EXPECT_EQ(gateway.calls, (QStringList{"token_login(0)", "token_logout(0)", "token_change_upin(0)"}));
    EXPECT_EQ(gateway.loginPins, QStringList{"1234"});
    ASSERT_EQ(gateway.changes.size(), 1);
    EXPECT_EQ(gateway.changes[0].first, QStringLiteral("1234"));
    EXPECT_EQ(gateway.changes[0].second, QStringLiteral("87654321"));
    EXPECT_EQ(MessageBoxes::takeShownTexts(), QStringList{BuiltInText(TextKey::K_Set_Yes)});
}

TEST_F(PinFlowTest, EveryCallGoesToTheFirstKeysSlot)
{
    // A slot other than 0 reveals any call that assumes the first key sits in slot 0.
    slot = 3;
    script->Then(Answer(true, true));
    script->Then(Change(QStringLiteral("12345678"), QStringLiteral("87654321")));
    dialogs->CheckDefaultPIN();
    EXPECT_EQ(gateway.calls, (QStringList{"token_get_pin_state(3,1)", "token_login(3)", "token_logout(3)",
                                          "token_change_upin(3)"}));
}

// The three rows in which the key refuses the old PIN return 1; success and every other failure
// return 0. Codes are shown in decimal, so 0xA1 appears as 161.
TEST_F(PinFlowTest, OutcomesOfTheChangeAndWhatTheUserIsTold)
{
    struct Case
    {
        const char *name;
        FakeGateway::LoginAnswer login;
        int32_t change;
        int result;
        QString text;
    } cases[] = {
        {"changed", {0, 0}, 0, 0, BuiltInText(TextKey::K_Set_Yes)},
        {"wrong old PIN", {kPinIncorrect, 3}, 0, 1, OldCheck(3)},
        // A module that cannot count tries: the wrong-PIN text without a count.
        {"wrong, tries unknown", {kPinIncorrect, -1}, 0, 1, BuiltInText(TextKey::K_PIN_Error)},
        {"locked by this try", {kPinLocked, 0}, 0, 1, OldCheck(0)},
        // A key that went away is not a wrong PIN.
        {"key gone",
         {kDeviceRemoved, 0},
         0,
         0,
         BuiltInText(TextKey::K_Set_No) + BuiltInText(TextKey::K_ErrorCODE_Str) + QStringLiteral("50")},
        {"change refused",
         {0, 0},
         0xA1,
         0,
         BuiltInText(TextKey::K_Set_No) + BuiltInText(TextKey::K_ErrorCODE_Str) + QStringLiteral("161")},
    };
    for (const Case &c : cases) {
        gateway.logins = {c.login};
        // Set in each round, also to 0, so that the code of an earlier row does not stay in force.
        gateway.failing[QStringLiteral("token_change_upin")] = c.change;
        gateway.changes.clear();
        script->Then(Change(QStringLiteral("12345678"), QStringLiteral("87654321")));
        EXPECT_EQ(dialogs->ChangeUserPIN(), c.result) << c.name;
        EXPECT_EQ(MessageBoxes::takeShownTexts(), QStringList{c.text}) << c.name;
        // The change is sent only after a successful login. In the "change refused" row it is
        // still recorded once, because the refusal comes from the change call itself.
        EXPECT_EQ(gateway.changes.size(), c.login.result == 0 ? 1 : 0) << c.name;
    }
}

TEST_F(PinFlowTest, SecondCallWhileTheDialogIsOpenOnlyBringsItForward)
{
    // Starts at a value the call does not return here, so the later 0 proves that the inner call
    // came back while the dialog was still open.
    int inner = -1;
    QDialog *open = nullptr;
    script->Then([&](QDialog *d) {
        open = d;
        inner = dialogs->ChangeUserPIN();
        EXPECT_EQ(script->opened, 1);
        EXPECT_TRUE(d->isVisible());
        d->reject();
    });
    EXPECT_EQ(dialogs->ChangeUserPIN(), 0);
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(script->opened, 1);
    EXPECT_NE(open, nullptr);
    EXPECT_EQ(gateway.KeyPinCalls(), 0);
}

TEST_F(PinFlowTest, PromptAnswerAndBoxAreRecordedWhateverTheAnswer)
{
    struct Case
    {
        bool yes, askAgain;
    } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const Case &c : cases) {
        // An unticked box leaves 0 in the settings, and the next round would then get no prompt at
        // all.
        settings.DefaultPINMode = 1;
        gateway.changes.clear();
        bool activeInside = false;
        script->Then([&, c](QDialog *d) {
            activeInside = dialogs->PromptActive();
            EXPECT_TRUE(d->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
            Answer(c.yes, c.askAgain)(d);
        });
        // The change dialog follows only a Yes. Queued after a No, this step would stay in the
        // script and meet the wrong dialog in a later round.
        if (c.yes)
            script->Then(Change(QStringLiteral("12345678"), QStringLiteral("87654321")));
        dialogs->CheckDefaultPIN();
        EXPECT_TRUE(activeInside);
        EXPECT_FALSE(dialogs->PromptActive());
        EXPECT_EQ(SavedDefaultPinMode(), c.askAgain ? 1 : 0) << c.yes;
        EXPECT_EQ(settings.DefaultPINMode, c.askAgain ? 1 : 0);
        EXPECT_EQ(gateway.changes.size(), c.yes ? 1 : 0);
        EXPECT_EQ(script->unscripted, 0);
        // Drops the success box of a Yes round so that it does not pile up for the next.
        MessageBoxes::takeShownTexts();
    }
}

TEST_F(PinFlowTest, NoWithTheBoxUntickedMeansNoLaterPrompt)
{
    script->Then(Answer(false, false));
    dialogs->CheckDefaultPIN();
    // With the calls cleared, the empty list below shows that the second check stops at the
    // setting and does not even query the PIN state.
    gateway.calls.clear();
    dialogs->CheckDefaultPIN();
    EXPECT_EQ(script->opened, 1);
    EXPECT_TRUE(gateway.calls.isEmpty());
}

// Each row breaks one condition for the prompt. Only the locked key produces a box; the other rows
// end silently, a failing state query included.
TEST_F(PinFlowTest, NoPromptWithoutASingleKeyWithADefaultPin)
{
    struct Case
    {
        const char *name;
        int keys;
        int defaultPinMode;
        FakeGateway::PinStateAnswer state;
        QStringList boxes;
    } cases[] = {
        {"two keys", 2, 1, FakeGateway::State(0, 1), {}},
        {"no key", 0, 1, FakeGateway::State(0, 1), {}},
        {"prompt turned off", 1, 0, FakeGateway::State(0, 1), {}},
        {"PIN changed already", 1, 1, FakeGateway::State(0, 0), {}},
        {"state query fails", 1, 1, FakeGateway::State(0, 1, 0x30), {}},
        {"locked", 1, 1, FakeGateway::State(1, 1), {BuiltInText(TextKey::K_Dead)}},
    };
    for (const Case &c : cases) {
        keyCount = c.keys;
        settings.DefaultPINMode = c.defaultPinMode;
        gateway.pinStates = {c.state};
        dialogs->CheckDefaultPIN();
        EXPECT_EQ(script->opened, 0) << c.name;
        EXPECT_EQ(MessageBoxes::takeShownTexts(), c.boxes) << c.name;
        // The state query does not count as a PIN call: the locked row depends on one and still
        // expects 0 here.
        EXPECT_EQ(gateway.KeyPinCalls(), 0) << c.name;
        EXPECT_EQ(SavedDefaultPinMode(), -1) << c.name;
    }
}

// A refused old PIN leads to a new state query, and its answer decides whether the dialog returns.
// A failing query counts as "still default", so the user gets another try. A locked key adds the
// K_Dead box, and a PIN that is no longer default ends the flow without a further box.
TEST_F(PinFlowTest, WrongOldPinBringsTheDialogBackWhileThePinIsDefaultAndNotLocked)
{
    struct Case
    {
        const char *name;
        FakeGateway::PinStateAnswer after; // the state query after the refused PIN
        int dialogsAfterPrompt;            // change dialogs shown
        QStringList boxes;
    } cases[] = {
        {"still default: again, then right",
         FakeGateway::State(0, 1),
         2,
         {OldCheck(9), BuiltInText(TextKey::K_Set_Yes)}},
        {"query fails: again, then right",
         FakeGateway::State(0, 1, 0x30),
         2,
         {OldCheck(9), BuiltInText(TextKey::K_Set_Yes)}},
        {"locked meanwhile", FakeGateway::State(1, 1), 1, {OldCheck(9), BuiltInText(TextKey::K_Dead)}},
        {"no longer default", FakeGateway::State(0, 0), 1, {OldCheck(9)}},
    };
    for (const Case &c : cases) {
        settings.DefaultPINMode = 1;
        // The first answer opens the prompt, and the second is the row's state after the refused
        // PIN.
        gateway.pinStates = {FakeGateway::State(0, 1), c.after, FakeGateway::State(0, 1)};
        gateway.logins = {{kPinIncorrect, 9}, {0, 0}};
        gateway.changes.clear();
        // The counter runs on across rounds, and the sum below expects it to start at 0.
        script->opened = 0;
        script->Then(Answer(true, true));
        script->Then(Change(QStringLiteral("11111111"), QStringLiteral("87654321")));
        if (c.dialogsAfterPrompt > 1)
            script->Then(Change(QStringLiteral("12345678"), QStringLiteral("87654321")));
        dialogs->CheckDefaultPIN();
        // The prompt plus the change dialogs: 1 + 2 = 3 when the dialog comes back, 1 + 1 = 2 when
        // it does not.
        EXPECT_EQ(script->opened, 1 + c.dialogsAfterPrompt) << c.name;
        EXPECT_EQ(script->unscripted, 0) << c.name;
        EXPECT_EQ(MessageBoxes::takeShownTexts(), c.boxes) << c.name;
        EXPECT_EQ(gateway.changes.size(), c.dialogsAfterPrompt > 1 ? 1 : 0) << c.name;
        EXPECT_FALSE(dialogs->PromptActive());
    }
}

TEST_F(PinFlowTest, RemovalClosesThePromptAsNoAndStillSavesTheBox)
{
    script->Then([&](QDialog *d) {
        // The box starts ticked because DefaultPINMode is 1, so this click must end up as 0 in the
        // file although the prompt is closed from outside and not answered.
        Child<QCheckBox>(d, "cbDefaultPIN")->click(); // untick
        keyCount = 0;
        dialogs->CloseAllAsCancelled(); // what the removal check does
    });
    dialogs->CheckDefaultPIN();
    EXPECT_EQ(script->opened, 1);
    EXPECT_EQ(SavedDefaultPinMode(), 0);
    EXPECT_EQ(gateway.KeyPinCalls(), 0);
    EXPECT_FALSE(dialogs->PromptActive());
}

TEST_F(PinFlowTest, RemovalDuringTheChangeDialogEndsTheFlow)
{
    script->Then(Answer(true, true));
    script->Then([&](QDialog *d) {
        // An old PIN already typed must not reach the key when the dialog is closed as cancelled.
        Child<QLineEdit>(d, "edtUPin")->setText(QStringLiteral("12345678"));
        keyCount = 0;
        dialogs->CloseAllAsCancelled();
    });
    dialogs->CheckDefaultPIN();
    EXPECT_EQ(script->opened, 2);
    EXPECT_EQ(gateway.KeyPinCalls(), 0);
    EXPECT_FALSE(dialogs->PromptActive());
    EXPECT_EQ(dialogs->PinForm(), nullptr);
}

TEST_F(PinFlowTest, KeyPulledOutAfterAWrongPinEndsTheLoop)
{
    gateway.logins = {{kPinIncorrect, 9}};
    script->Then(Answer(true, true));
    script->Then([&](QDialog *d) {
        keyCount = 0; // the removal check found the key gone
        // The dialog is confirmed here, not closed from outside, so the wrong PIN is still sent.
        // The flow has to notice afterwards that no key is left; a further dialog would raise the
        // unscripted count.
        Change(QStringLiteral("11111111"), QStringLiteral("87654321"))(d);
    });
    dialogs->CheckDefaultPIN();
    EXPECT_EQ(script->opened, 2);
    EXPECT_EQ(script->unscripted, 0);
    EXPECT_FALSE(dialogs->PromptActive());
}

TEST_F(PinFlowTest, ASecondCheckWhileThePromptIsOpenOpensNothing)
{
    script->Then([&](QDialog *d) {
        // This call runs inside the open prompt. It has to return at once, before the step answers
        // the prompt on the next lines.
        dialogs->CheckDefaultPIN();
        EXPECT_EQ(script->opened, 1);
        Answer(false, true)(d);
    });
    dialogs->CheckDefaultPIN();
    EXPECT_EQ(script->opened, 1);
}

} // namespace
