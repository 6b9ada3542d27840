// The monitor's start, menu, commands, close rules and destruction, over fakes.
#include "InstanceNames.h"
#include "InterfaceTexts.h"
#include "MonitorFixture.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

using fakes::FakeKey;

namespace {

// One row of the start test: registerResults maps a key's slot to the result its registration
// returns, and the last three fields are what the start must then show. A slot left out of the map
// is expected to register without a message.
struct StartCase
{
    const char *name;
    int keys;
    std::map<int32_t, int32_t> registerResults;
    bool iconVisible;
    QStringList registered;
    QStringList messages;
};

class MonitorStart : public MonitorFixture, public ::testing::WithParamInterface<StartCase>
{
};

TEST_P(MonitorStart, RegistersTheKeysAlreadyInsertedAndShowsTheIconOnlyWithKeys)
{
    const StartCase &c = GetParam();
    // The keys are in the gateway before Start, so the start's own search has to find them; no
    // arrival is reported.
    for (int i = 0; i < c.keys; ++i)
        gw_.keys.push_back(Key(QStringLiteral("K%1").arg(i)));
    fx_.registerResults = c.registerResults;
    Start();
    EXPECT_TRUE(M().LibraryReady());
    EXPECT_EQ(M().KeyCount(), c.keys);
    EXPECT_EQ(shell_.visible, c.iconVisible);
    QStringList registered;
    for (const QString &call : fx_.Take()) {
        if (call.startsWith(QLatin1String("register")))
            registered << call;
    }
    EXPECT_EQ(registered, c.registered);
    // Only the last key's result counts at start.
    EXPECT_EQ(MessageBoxes::takeShownTexts(), c.messages);
}

// A failing key neither stops the next registration nor hides the icon: with 10005 for slot 0,
// slot 1 is still registered and no box appears, while 20007 for slot 1 puts that number in the
// one message.
INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorStart,
    ::testing::Values(StartCase{"NoKey", 0, {}, false, {}, {}},
                      StartCase{"TwoKeys", 2, {}, true, {"register 0", "register 1"}, {}},
                      StartCase{"FirstKeyFails", 2, {{0, 10005}}, true, {"register 0", "register 1"}, {}},
                      StartCase{"LastKeyFails",
                                2,
                                {{1, 20007}},
                                true,
                                {"register 0", "register 1"},
                                {QStringLiteral("注册证书失败，错误码 = 20007")}}),
    [](const ::testing::TestParamInfo<StartCase> &info) { return std::string(info.param.name); });

using MonitorShellTest = MonitorFixture;

TEST_F(MonitorShellTest, MenuHasTheThreeEntriesInOrderWithShowMainAsDefault)
{
    Start();
    ASSERT_EQ(shell_.menu, M().Menu());
    const QList<QAction *> actions = shell_.menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->objectName(), QStringLiteral("AcShowMain"));
    EXPECT_EQ(actions[1]->objectName(), QStringLiteral("AcAdvanced"));
    EXPECT_EQ(actions[2]->objectName(), QStringLiteral("AcExit"));
    EXPECT_EQ(shell_.menu->defaultAction(), actions[0]);
    EXPECT_EQ(actions[0]->text(), Tx(TextKey::Main_Form_PopupMenu_listMain));
    EXPECT_EQ(actions[2]->text(), Tx(TextKey::Main_Form_PopupMenu_Close));
    EXPECT_EQ(shell_.toolTip, Tx(TextKey::P_Caption));
    EXPECT_EQ(window_->windowTitle(), Tx(TextKey::Main_Form_PopupMenu_About));

    // The manager starts from the program folder, with no arguments.
    actions[0]->trigger();
    // The exact comparison also shows that a start without keys recorded no effects. The blank
    // after TokenDesk stays although the argument part is empty.
    EXPECT_EQ(fx_.Take(), QStringList{QStringLiteral("start %1TokenDesk ").arg(M().Config().appFolder)});
    // Advanced settings open, except while the default-PIN prompt runs: the menu entry then does
    // nothing, and `TokenTray --settings` has them open after the prompt.
    actions[1]->trigger();
    EXPECT_EQ(dialogs_.settings, 1);
    dialogs_.prompt = true;
    actions[1]->trigger();
    EXPECT_EQ(dialogs_.settingsAfterPrompt, 0);
    M().OpenSettingsRequest();
    // Still 1 from the first trigger: neither the menu entry nor the request opened the settings
    // directly while the prompt ran.
    EXPECT_EQ(dialogs_.settings, 1);
    EXPECT_EQ(dialogs_.settingsAfterPrompt, 1);
}

TEST_F(MonitorShellTest, CloseRules)
{
    gw_.keys.push_back(Key(QStringLiteral("K0")));
    Start();
    QSignalSpy ended(window_.get(), &monitor::TMainForm::Ended);
    // A plain close is refused: the window stays hidden and the monitor keeps running.
    EXPECT_FALSE(window_->close());
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(ended.count(), 0);
    EXPECT_TRUE(M().LibraryReady());
    EXPECT_FALSE(fx_.calls.contains(QStringLiteral("send CLOSE TTK8800_Mgr")));

    // The session end closes it, through the destruction steps in their order.
    window_->EndSession();
    EXPECT_EQ(ended.count(), 1);
    EXPECT_TRUE(M().SessionEnding());
    const QStringList calls = fx_.Take();
    // Only the last two entries are compared, because the log also holds the start's own calls,
    // such as register 0. Effects and gateway calls are logged apart, so their order relative to
    // each other is not checked.
    EXPECT_EQ(calls.mid(calls.size() - 2),
              (QStringList{QStringLiteral("remove simtoken"), QStringLiteral("send CLOSE TTK8800_Mgr")}));
    EXPECT_EQ(gw_.calls.mid(gw_.calls.size() - 2),
              (QStringList{QStringLiteral("token_logout(0)"), QStringLiteral("uninit_pkcs11")}));
    EXPECT_FALSE(shell_.visible);
}

TEST_F(MonitorShellTest, ExitEntryEndsTheMonitor)
{
    Start();
    QSignalSpy ended(window_.get(), &monitor::TMainForm::Ended);
    M().Menu()->actions()[2]->trigger();
    EXPECT_TRUE(M().ExitRequested());
    EXPECT_EQ(ended.count(), 1);
    // The destruction steps run once, even when the window goes away afterwards.
    window_.reset();
    // fx_ outlives the window, so its log can still be read; a second run of the steps would make
    // this count 2.
    EXPECT_EQ(fx_.calls.count(QStringLiteral("send CLOSE TTK8800_Mgr")), 1);
}

TEST_F(MonitorShellTest, FailedLibraryStartShowsTheMessageAndEnds)
{
    gw_.failing[QStringLiteral("InitTokenLibrary")] = 0x30;
    gw_.keys.push_back(Key(QStringLiteral("K0")));
    Start();
    // Start returns before the message and the end, which follow from the event loop, so a spy
    // connected only now still sees Ended.
    QSignalSpy ended(window_.get(), &monitor::TMainForm::Ended);
    EXPECT_FALSE(M().LibraryReady());
    // Notifications before the message are ignored.
    M().ArrivalHandler(kPid);
    M().RemovalHandler(kPid);
    EXPECT_EQ(M().ExpectedKeyCount(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() > 0; }, kWaitMs));
    const QList<MessageBoxes::ShownBox> boxes = MessageBoxes::takeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text, Tx(TextKey::K_pkcs11Init_Error));
    EXPECT_EQ(boxes[0].title, Tx(TextKey::P_MSGTitle));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Question);
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
    EXPECT_TRUE(M().ExitRequested());
    // The inserted key is not searched for, and a library that did not start is not uninitialised
    // either, yet the manager still gets its CLOSE.
    EXPECT_EQ(FindCalls(), 0);
    EXPECT_FALSE(gw_.calls.contains(QStringLiteral("uninit_pkcs11")));
    EXPECT_TRUE(fx_.calls.contains(QStringLiteral("send CLOSE TTK8800_Mgr")));
}

TEST_F(MonitorShellTest, RegCertRegistersAgainThenTellsTheManager)
{
    gw_.keys = {Key(QStringLiteral("K0")), Key(QStringLiteral("K1"))};
    Start();
    // Drops the registrations made by the start, so the exact list below holds only what the
    // command caused.
    fx_.Take();
    M().HandleCommand(QStringLiteral("regcert"));
    // The send comes last, so once it is logged the removal and both registrations are in the log
    // too.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return fx_.calls.contains(QStringLiteral("send LoadCert TTK8800_Mgr")); }, kWaitMs));
    EXPECT_EQ(fx_.Take(),
              (QStringList{"remove simtoken", "register 0", "register 1", "send LoadCert TTK8800_Mgr"}));
    // Results are not shown; no new key search runs.
    EXPECT_TRUE(MessageBoxes::takeShownTexts().isEmpty());
    EXPECT_EQ(FindCalls(), 1);
}

TEST_F(MonitorShellTest, AnyOtherTextBecomesABalloonWithTheApplicationIcon)
{
    Start();
    M().HandleCommand(QStringLiteral("Hello from another program; rm -rf /"));
    ASSERT_EQ(shell_.balloons.size(), 1u);
    EXPECT_EQ(shell_.balloons[0].text, QStringLiteral("Hello from another program; rm -rf /"));
    EXPECT_EQ(shell_.balloons[0].icon, monitor::BalloonIcon::Application);
    EXPECT_EQ(shell_.balloons[0].msecs, 10000);
    // The text reaches only the balloon; no effect is recorded, even though it looks like a
    // command line.
    EXPECT_TRUE(fx_.Take().isEmpty());
}

TEST_F(MonitorShellTest, UpdateAnswersAnOpenQuestionWithNo)
{
    Start();
    // The question has to be really open for WhenBoxOpens to see it, so test mode is off here.
    MessageBoxes::setTestMode(false);
    int answer = -1;
    // Armed before the question, because AskYesNo blocks until the box is answered; the watch
    // fires while the box is open and UPDATE is handled there.
    WhenBoxOpens([this] { M().HandleCommand(QStringLiteral("UPDATE")); });
    // Posted so that the question opens inside the wait below. answer stays -1 until AskYesNo
    // returns, then becomes 1 for yes or 0 for no, and either value ends the wait.
    QTimer::singleShot(0, [&] { answer = AskYesNo(nullptr, QStringLiteral("Change it now?")) ? 1 : 0; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer >= 0; }, kWaitMs));
    EXPECT_EQ(answer, 0);
    // Nothing else changed.
    EXPECT_TRUE(shell_.balloons.empty());
}

} // namespace
