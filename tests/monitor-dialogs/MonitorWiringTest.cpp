// The dialogs inside the tray monitor: the monitor's menu opens the settings and follows a saved
// language at once; a key with a default PIN plugged in alone brings the prompt through the
// monitor's own timers; a removal closes the prompt. Real monitor logic, real gateway and
// simulated key; only the tray and the outside effects are recorded.
#include "../vantor/SimTokenFixture.h"
#include "DialogSteps.h"
#include "DialogsTestSupport.h"
#include "TUSB.h"
#include "common/gateway/RealTokenGateway.h"
#include "common/texts/InterfaceTexts.h"
#include "common/ui/MessageBoxes.h"
#include "monitor/MonitorEffects.h"
#include "monitor/MonitorShell.h"
#include "monitor/TrayMonitor.h"
#include "monitor/dialogs/TrayDialogs.h"
#include "monitor/dialogs/TrayDialogsWiring.h"
#include "platform/devices/SimBusWatcher.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using namespace dialogstest;
using simkey::Args;

namespace {

// Plays plug-in, settings and removal sequences against a TrayMonitor that runs on the Qt event
// loop. SetUp prepares the folder and configuration; StartMonitor then hands the fixture's
// gateway, shell and effects to the monitor by pointer and attaches a DialogScript, which gives
// each opening dialog the next queued step. Keys are plugged and pulled with simkey::Sim, and the
// tests wait with qWaitFor until the monitor has reacted. A step must therefore be queued before
// the event that opens its dialog. Results are read from the shell, the monitor, the saved
// settings file and the simulated key.
class RecordingShell final : public monitor::MonitorShell
{
public:
    void SetIcon(const QIcon &) override {}
    void SetToolTip(const QString &text) override { toolTip = text; }
    void SetIconVisible(bool visible) override { visible_ = visible; }
    bool IconVisible() const override { return visible_; }
    // Only the pointer is kept; this class never deletes the menu. The parameter hides the member,
    // hence this->.
    void SetMenu(QMenu *menu) override { this->menu = menu; }
    void ShowBalloon(const QString &text, monitor::BalloonIcon, int) override { balloons << text; }

    QString toolTip;
    QMenu *menu = nullptr;
    QStringList balloons;

private:
    bool visible_ = false;
};

// Answers with fixed values and changes nothing outside the test. It keeps no record of the calls,
// so a test cannot check them here.
class RecordingEffects final : public monitor::MonitorEffects
{
public:
    bool StartProgram(const QString &, const QStringList &) override { return true; }
    bool OpenUrl(const QString &) override { return true; }
    bool StartBrowser(const QString &) override { return true; }
    int EndProcesses(const QString &, bool) override { return 0; }
    void EmptySslSessionCache() override {}
    void RaiseUrlCacheCounter() override {}
    void SendCommand(const QString &, const QString &) override {}
    int32_t RegisterKeyCerts(int32_t, const TAPPInfo &) override { return 0; }
    int32_t RemoveKeyCerts(const QString &, const QString &) override { return 0; }
    int32_t RemoveKeyCertsFromStore(const QString &) override { return 0; }
};

class MonitorWiringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetTexts();
        MessageBoxes::setTestMode(true);
        simkey::ResetStore();
        // FreshFolder returns a path ending in "/", so names are appended to appFolder_ directly.
        appFolder_ = FreshFolder(QStringLiteral("tray"));
        QDir().mkpath(appFolder_ + QStringLiteral("Languages"));
        // QFile::copy does not overwrite an existing target, so this relies on the folder being
        // new for each test.
        for (const char *file : {"LanguageInfo.ini", "ZH_2052.lng", "EN_1033.lng"}) {
            QFile::copy(QStringLiteral(TOKEN_SOURCE_DIR "/data/Languages/") + QLatin1String(file),
                        appFolder_ + QStringLiteral("Languages/") + QLatin1String(file));
        }
        config_.appFolder = appFolder_;
        config_.appInfo.PKCS11Lib = QLatin1String(simkey::ModulePath());
        config_.appInfo.CSPName = QStringLiteral("simtoken");
        config_.appInfo.PID = QStringLiteral("0x3000|0x3001|0x3002");
        config_.appInfo.APPName = QStringLiteral("TokenTray");
        config_.userConfig.LanguageID = 2052;
        // The removal test depends on this 1: it clicks the prompt's check box once and expects 0
        // in the saved file.
        config_.userConfig.DefaultPINMode = 1;
        config_.userConfigPath = appFolder_ + QStringLiteral("UserConfig.ini");
    }
    void TearDown() override
    {
        // The script's connection captures the script but is bound to the TrayDialogs, so no
        // dialog may open once the script is gone. The monitor goes right after it, before the
        // texts are reset.
        script.reset();
        monitor_.reset();
        MessageBoxes::setTestMode(false);
        ResetTexts();
    }

    // Called by each test instead of SetUp, so that a test can plug in a key before the monitor
    // starts. The ASSERT_ macro needs a function returning void.
    void StartMonitor()
    {
        monitor::MonitorParts parts;
        parts.gateway = &gateway;
        parts.shell = &shell;
        parts.effects = &effects;
        const QString bus = simkey::Home() + QStringLiteral("/bus");
        QDir().mkpath(bus);
        // The folder name is captured by value because the factory moves into the monitor with the
        // parts and outlives this function.
        parts.deviceNotifier = [bus] {
            return std::make_unique<TUSB>(std::vector<TDeviceEventSource *>{new TSimBusWatcher(bus)},
                                          nullptr);
        };
        monitor_ = std::make_unique<monitor::TrayMonitor>(config_, std::move(parts), nullptr);
        dialogs = monitor::InstallTrayDialogs(*monitor_);
        // Connected before Start(), so that even the first dialog finds its step; without a
        // listener a modal dialog would wait for a user.
        script = std::make_unique<DialogScript>(*dialogs);
        monitor_->Start();
        ASSERT_TRUE(monitor_->LibraryReady());
    }
    QAction *MenuAction(const char *name) const
    {
        return shell.menu ? shell.menu->findChild<QAction *>(QLatin1String(name)) : nullptr;
    }
    // Asks the simulator for the key's own state, independent of what the monitor believes.
    // EXPECT_ is used because ASSERT_ cannot return from a function with a result.
    QString Show(const char *serial)
    {
        QString out;
        EXPECT_EQ(simkey::Sim(Args({"show", serial}), &out), 0);
        return out;
    }

    QString appFolder_;
    monitor::MonitorConfig config_;
    // The monitor holds pointers to the shell, the effects and the gateway. They are declared
    // before monitor_ because members are destroyed in reverse order.
    RecordingShell shell;
    RecordingEffects effects;
    RealTokenGateway gateway;
    std::unique_ptr<monitor::TrayMonitor> monitor_;
    monitor::TrayDialogs *dialogs = nullptr;
    // Null until StartMonitor has run, so steps can be queued only after that call.
    std::unique_ptr<DialogScript> script;
};

TEST_F(MonitorWiringTest, SavedLanguageSwitchesTheTrayMenuAndTooltipAtOnce)
{
    StartMonitor();
    ASSERT_NE(MenuAction("AcAdvanced"), nullptr);
    EXPECT_EQ(MenuAction("AcExit")->text(), BuiltInText(TextKey::Main_Form_PopupMenu_Close));
    EXPECT_EQ(shell.toolTip, BuiltInText(TextKey::P_Caption));

    script->Then([](QDialog *d) {
        auto *languages = Child<QComboBox>(d, "cbLanguageID");
        languages->setCurrentIndex(languages->findText(QStringLiteral("English")));
        Child<QPushButton>(d, "btnSave")->click();
    });
    // The dialog runs inside trigger(), which returns after the step has pressed the save button;
    // the checks below need no wait.
    MenuAction("AcAdvanced")->trigger();
    EXPECT_EQ(script->opened, 1);
    EXPECT_EQ(MenuAction("AcShowMain")->text(), QStringLiteral("Open key manager"));
    EXPECT_EQ(MenuAction("AcAdvanced")->text(), QStringLiteral("Advanced settings"));
    EXPECT_EQ(MenuAction("AcExit")->text(), QStringLiteral("Exit"));
    EXPECT_EQ(shell.toolTip, QStringLiteral("PKI Key Manager"));
    EXPECT_EQ(monitor_->UserConfig().LanguageID, 1033);
    TUserConfigInfo saved;
    // Reads the file back, since UserConfig() shows only the monitor's copy in memory.
    ReadUserConfigInfo(config_.userConfigPath, saved);
    EXPECT_EQ(saved.LanguageID, 1033);

    // Later messages of the monitor speak the new language.
    ASSERT_EQ(simkey::Sim(Args({"create", "--serial", "SIMW"})), 0);
    ASSERT_EQ(simkey::Sim(Args({"insert", "SIMW"})), 0);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return shell.balloons.contains(QStringLiteral("USB key inserted")); }, 20000))
        << shell.balloons.join(QLatin1Char('|')).toStdString();
}

TEST_F(MonitorWiringTest, DefaultPinKeyPluggedAloneIsPromptedAndChanged)
{
    ASSERT_EQ(simkey::Sim(Args({"create", "--serial", "SIMN", "--default-pin"})), 0);
    StartMonitor();
    bool menuInert = false;
    script->Then([&](QDialog *d) {
        // While the prompt is open the settings entry does nothing.
        MenuAction("AcAdvanced")->trigger();
        // The script counts a dialog as soon as it opens. Had the settings opened, opened would be
        // 2 here and the change step below would have been used up by the wrong dialog.
        menuInert = script->opened == 1 && monitor_->PromptActive();
        Answer(true, true)(d);
    });
    script->Then(Change(QStringLiteral("12345678"), QStringLiteral("Tray-PIN-42")));
    ASSERT_EQ(simkey::Sim(Args({"insert", "SIMN"})), 0);

    // PromptActive() is also false before the prompt appears, so the count is needed too. With >=
    // an extra dialog still ends the wait and is then reported by the unscripted check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return script->opened >= 2 && !monitor_->PromptActive(); }, 30000));
    EXPECT_TRUE(menuInert);
    EXPECT_EQ(script->unscripted, 0);
    EXPECT_EQ(monitor_->KeyCount(), 1);
    EXPECT_TRUE(MessageBoxes::takeShownTexts().contains(BuiltInText(TextKey::K_Set_Yes)));
    EXPECT_TRUE(Show("SIMN").contains(QLatin1String("default PIN: no")));
}

TEST_F(MonitorWiringTest, PromptComesAgainWhenTheKeyIsPluggedInAgain)
{
    ASSERT_EQ(simkey::Sim(Args({"create", "--serial", "SIMP", "--default-pin"})), 0);
    StartMonitor();
    script->Then(Answer(true, true));
    // Cancelling leaves the default PIN on the key, so the second plug-in has a reason to prompt
    // again.
    script->Then(CancelChange());
    ASSERT_EQ(simkey::Sim(Args({"insert", "SIMP"})), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return script->opened == 2 && !monitor_->PromptActive(); }, 30000));
    ASSERT_EQ(simkey::Sim(Args({"remove", "SIMP"})), 0);
    // The monitor must have noticed the removal before the key returns, or the two changes could
    // pass as none.
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor_->KeyCount() == 0; }, 30000));
    script->Then(Answer(false, true));
    ASSERT_EQ(simkey::Sim(Args({"insert", "SIMP"})), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return script->opened == 3 && !monitor_->PromptActive(); }, 30000))
        << script->opened;
    EXPECT_EQ(script->unscripted, 0);
}

TEST_F(MonitorWiringTest, SecondKeyMeansNoPrompt)
{
    ASSERT_EQ(simkey::Sim(Args({"create", "--serial", "SIMA", "--default-pin"})), 0);
    ASSERT_EQ(simkey::Sim(Args({"create", "--serial", "SIMB", "--default-pin"})), 0);
    ASSERT_EQ(simkey::Sim(Args({"insert", "SIMA"})), 0);
    StartMonitor();
    // Checked without a wait: a key plugged in before the start is already counted when Start()
    // returns.
    ASSERT_EQ(monitor_->KeyCount(), 1);
    // Follows the start without a wait, leaving no time for the prompt that SIMA alone would
    // bring.
    ASSERT_EQ(simkey::Sim(Args({"insert", "SIMB"})), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor_->KeyCount() == 2; }, 30000));
    // The search tick that found both keys has run to its end: no default-PIN check is due.
    EXPECT_FALSE(monitor_->Timer("TCheckDefaultUPIN")->isActive());
    EXPECT_EQ(script->opened, 0);
}

TEST_F(MonitorWiringTest, RemovalClosesThePromptAsNoAndSavesItsBox)
{
    ASSERT_EQ(simkey::Sim(Args({"create", "--serial", "SIMR", "--default-pin"})), 0);
    StartMonitor();
    QPointer<QDialog> prompt;
    // This step gives no answer and returns with the prompt still open, so only the removal can
    // close it.
    script->Then([&](QDialog *d) {
        prompt = d;
        Child<QCheckBox>(d, "cbDefaultPIN")->click(); // untick, then pull the key
        ASSERT_EQ(simkey::Sim(Args({"remove", "SIMR"})), 0);
    });
    ASSERT_EQ(simkey::Sim(Args({"insert", "SIMR"})), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return script->opened == 1; }, 30000));
    // The QPointer turns null when the dialog object is deleted, but it is also null before the
    // step has run; PromptActive() rules out that early case.
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompt.isNull() && !monitor_->PromptActive(); }, 30000));
    EXPECT_EQ(script->opened, 1); // answered No: no change dialog
    EXPECT_EQ(monitor_->KeyCount(), 0);
    TUserConfigInfo saved;
    ReadUserConfigInfo(config_.userConfigPath, saved);
    EXPECT_EQ(saved.DefaultPINMode, 0);
    EXPECT_TRUE(Show("SIMR").contains(QLatin1String("default PIN: yes")));
}

} // namespace
