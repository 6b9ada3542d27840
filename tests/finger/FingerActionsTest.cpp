// The fingerprint page's actions, the fingerprint login, the model switch and the remote unlock
// steps over a scripted sensor and gateway.
#include "FingerActions.h"
#include "FingerFakes.h"
#include "FingerInputfrm.h"
#include "FingerLogic.h"
#include "FingerTestfrm.h"
#include "FingerVerifyfrm.h"
#include "Fingerstudyfrm.h"
#include "InterfaceTexts.h"
#include "LanguageInfoAPI.h"
#include "RemoteUnlock.h"
#include "common/ui/MessageBoxes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace manager;
using namespace fingertest;

namespace {

// The actions object works on the same fakes the tests change, so a script or flag set after
// construction still takes effect. Tests drive actions and then read the results from the fakes,
// the signals and the recorded message boxes.
class FingerActionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetTexts();
        MessageBoxes::setTestMode(true);
        // Taking the boxes empties the record, so boxes left by an earlier test do not count in
        // this one.
        MessageBoxes::takeShownBoxes();
    }
    void TearDown() override { MessageBoxes::setTestMode(false); }

    // Each call returns only the texts shown since the last call. That lets the tests compare with
    // a complete list and so also prove that no other box appeared.
    QStringList Messages() { return MessageBoxes::takeShownTexts(); }

    FakeSensor sensor;
    FakeGateway gateway;
    FakeHost host;
    TFingerPictures pictures;
    // Members are initialised in the order of declaration, so actions must stay below the four
    // objects it is built from. The 3 is the finger mode passed to the sensor at enrolment, and
    // the 0 leaves out the learning that would follow it.
    TFingerActions actions{sensor, gateway, host, pictures, 3, 0};
};

TEST_F(FingerActionsTest, RefreshMarksTheEnrolledFingersOfTheCurrentKey)
{
    sensor.SetFlags({1, 10});
    // Fingers are numbered 1 to 10 and marks 0 to 9: flags 1 and 10 must arrive as seen[0] and
    // seen[9], the two ends of the array.
    std::array<bool, 10> seen{};
    QObject::connect(&actions, &TFingerActions::MarksChanged,
                     [&](const std::array<bool, 10> &m) { seen = m; });
    actions.RefreshState();
    EXPECT_EQ(sensor.selected, QByteArray("SIM0000000000002"));
    EXPECT_EQ(actions.UserFingerCount(), 2);
    EXPECT_TRUE(seen[0]);
    EXPECT_TRUE(seen[9]);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 2);
    EXPECT_TRUE(actions.LogonEnabled());

    // A failed read leaves an empty list and the count 0.
    sensor.infoStatus = SAR_DEVICE_REMOVED;
    actions.RefreshState();
    EXPECT_EQ(actions.UserFingerCount(), 0);
    // seen changes only through MarksChanged. Were the signal not sent after a failed read, the
    // two old marks would still be counted here.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 0);
    EXPECT_FALSE(actions.LogonEnabled());
}

TEST_F(FingerActionsTest, EnrolledFingerWhileLoggedOutIsRefusedBeforeAnyQuestion)
{
    sensor.SetFlags({3});
    host.loggedIn = false;
    // There is no RefreshState before the click: FingerClicked itself has to find out that finger
    // 3 is enrolled.
    actions.FingerClicked(3);
    const auto boxes = MessageBoxes::takeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text, Tx(TextKey::P_SAR_USER_NOT_LOGGED_IN));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_TRUE(sensor.deleted.empty());
    // The clicked finger is remembered even though the click was refused.
    EXPECT_EQ(actions.LastFinger(), 3);
}

TEST_F(FingerActionsTest, DeleteOneFingerAfterTheQuestion)
{
    sensor.SetFlags({3, 5});
    host.loggedIn = true;
    bool anyLeft = false;
    // Connected before the first click, so that anyLeft holds the value sent by the deletion.
    QObject::connect(&actions, &TFingerActions::EnrolledCountChanged, [&](bool any) { anyLeft = any; });

    actions.FingerClicked(3); // answered No
    EXPECT_TRUE(sensor.deleted.empty());
    // The answer has to be given before the click, because the question is asked and answered
    // inside FingerClicked. Without one, as in the click above, the question counts as declined.
    MessageBoxes::setNextAnswer(QMessageBox::Yes);
    actions.FingerClicked(3);
    const auto boxes = MessageBoxes::takeShownBoxes();
    // Two clicks, two questions: boxes[0] belongs to the declined one and boxes[1] to the
    // confirmed one.
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[1].text, Tx(TextKey::P_FingerDeleteInfo));
    EXPECT_EQ(boxes[1].icon, QMessageBox::Question);
    EXPECT_EQ(sensor.deleted, (std::vector<ULONG>{3}));
    EXPECT_EQ(actions.UserFingerCount(), 1);
    // Fingers 3 and 5 were enrolled and 3 is gone, so one is left and the signal carries true.
    EXPECT_TRUE(anyLeft);

    // A status with a text of its own shows that text; another one shows the general failure text
    // with the status as eight hex digits.
    const std::pair<ULONG, QString> failures[] = {
        {SAR_USER_NOT_LOGGED_IN, Tx(TextKey::P_SAR_USER_NOT_LOGGED_IN)},
        {SAR_DEVICE_REMOVED, QStringLiteral("操作失败(0x0a000023)")},
    };
    // A failed deletion leaves finger 5 enrolled, so the same finger can be clicked in both
    // rounds.
    for (const auto &[status, text] : failures) {
        sensor.deleteStatus = status;
        MessageBoxes::setNextAnswer(QMessageBox::Yes);
        actions.FingerClicked(5);
        // The question is recorded too, ahead of the failure, hence last().
        EXPECT_EQ(Messages().last(), text);
    }
}

TEST_F(FingerActionsTest, DeleteAll)
{
    host.loggedIn = false;
    actions.DeleteAll();
    // The list holds the refusal alone, so the login is checked before the number of fingers and
    // before any question.
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::P_SAR_USER_NOT_LOGGED_IN)});

    host.loggedIn = true;
    // The host is now logged in but no finger is enrolled, which gives the second refusal, again
    // without a question.
    actions.RefreshState();
    actions.DeleteAll();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::P_SAR_FINGER_NOT_EXIST)});

    sensor.SetFlags({2, 4, 9});
    actions.RefreshState();
    MessageBoxes::setNextAnswer(QMessageBox::Yes);
    actions.DeleteAll();
    // One confirmation covers the three deletions, which go through the fingers in ascending
    // order.
    EXPECT_EQ(sensor.deleted, (std::vector<ULONG>{2, 4, 9}));
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::P_FingerDeleteInfo)});
    EXPECT_EQ(actions.UserFingerCount(), 0);

    // The first failure ends the loop.
    sensor.SetFlags({1, 2});
    actions.RefreshState();
    // The fake still lists 2, 4 and 9 from the round above, which would spoil the comparison
    // below.
    sensor.deleted.clear();
    sensor.deleteStatus = SAR_USER_NOT_LOGGED_IN;
    MessageBoxes::setNextAnswer(QMessageBox::Yes);
    actions.DeleteAll();
    // The fake records a deletion even when it refuses it. A list of only 1 therefore shows that
    // finger 1 was tried and finger 2 was not.
    EXPECT_EQ(sensor.deleted, (std::vector<ULONG>{1}));
    EXPECT_EQ(Messages().last(), Tx(TextKey::P_SAR_USER_NOT_LOGGED_IN));
}

TEST_F(FingerActionsTest, UnblockOutcomes)
{
    host.loggedIn = false;
    actions.Unblock();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::P_SAR_USER_NOT_LOGGED_IN)});
    host.loggedIn = true;
    const std::pair<ULONG, QString> cases[] = {
        {SAR_OK, Tx(TextKey::Change_Yes)},
        {SAR_PIN_LOCKED, Tx(TextKey::P_SAR_PIN_LOCKED)},
        {SAR_USER_NOT_LOGGED_IN, Tx(TextKey::P_SAR_USER_NOT_LOGGED_IN)},
        {SKF_ENTRY_MISSING, QStringLiteral("操作失败(0x0eeeeeee)")},
    };
    for (const auto &[status, text] : cases) {
        // Each result must give exactly one box, and that includes success, so unblocking asks no
        // question first. The last row has no text of its own and falls back to the general one
        // with the code.
        sensor.unblock = status;
        actions.Unblock();
        EXPECT_EQ(Messages(), QStringList{text});
    }
}

TEST_F(FingerActionsTest, LockedAndNoFingerAreReportedFirst)
{
    // Retries used up come before no finger enrolled, for the test, learning and the login.
    sensor.retries = 0;
    actions.RefreshState();
    actions.Test({});
    actions.Study();
    actions.Logon();
    // Three equal texts, one per action. No finger is enrolled in this half either, so both
    // reasons to refuse hold and the locked one must win.
    EXPECT_EQ(Messages(), QStringList(3, Tx(TextKey::P_SAR_PIN_LOCKED)));
    sensor.retries = 5;
    actions.RefreshState();
    actions.Test({});
    actions.Study();
    actions.Logon();
    EXPECT_EQ(Messages(), QStringList(3, Tx(TextKey::P_SAR_FINGER_NOT_EXIST)));
    // Neither half may get past its checks: no login reached the gateway and the sensor was not
    // polled for a test.
    EXPECT_EQ(gateway.CallCount(QStringLiteral("token_login")), 0);
    EXPECT_EQ(sensor.testPolls, 0);
}

TEST_F(FingerActionsTest, EnrolmentThenLearningWhenAsked)
{
    // A separate object, as the fixture's own is built without learning: here the mode is 2 and
    // the final 1 asks for learning after a successful enrolment.
    TFingerActions studying(sensor, gateway, host, pictures, 2, 1);
    host.loggedIn = true;
    sensor.enroll = {{SAR_FINGER_IN_PROGRESS, 1}, {SAR_OK, 2}};
    bool sawLearning = false;
    // Both hooks must be set before the click, because FingerClicked runs the dialogs modally and
    // returns only when they are closed. Each hook waits for its own dialog type, so the order in
    // which they are set is free. The learning dialog is closed by its hook, since no test script
    // is there to finish it.
    OnModal<TFingerStudyForm>([&](TFingerStudyForm *d) {
        sawLearning = true;
        d->close();
    });
    QString caption;
    OnModal<TFingerInputForm>([&](TFingerInputForm *d) { caption = d->windowTitle(); });
    studying.FingerClicked(6);
    EXPECT_EQ(caption, Tx(TextKey::P_FingerInput));
    EXPECT_EQ(sensor.fingerMode, 2u);
    // Finger 6 is index 5, and the mark is there without a RefreshState from the test.
    EXPECT_TRUE(studying.Marks()[5]);
    EXPECT_TRUE(sawLearning);
    EXPECT_EQ(studying.LastFinger(), 6);
}

TEST_F(FingerActionsTest, FingerLoginRightAndWrong)
{
    sensor.SetFlags({1});
    // The map gives the gateway's answer per command: 0xA0 is the PKCS#11 code for a wrong PIN,
    // and the 0 set further down means success.
    gateway.failing[QStringLiteral("token_login")] = 0xA0;
    actions.Logon();
    EXPECT_EQ(gateway.CallCount(QStringLiteral("token_login")), 1);
    EXPECT_EQ(gateway.LastSlot(QStringLiteral("token_login")), 1);
    // The login did reach the gateway, so this shows that the host hears only of a login that
    // worked.
    EXPECT_EQ(host.fingerLogins, 0);
    EXPECT_FALSE(host.loggedIn);

    gateway.failing[QStringLiteral("token_login")] = 0;
    actions.Logon();
    EXPECT_EQ(host.fingerLogins, 1);
    EXPECT_TRUE(host.loggedIn);
}

TEST(FingerModelTest, FingerVeinWordingAndBack)
{
    ResetTexts();
    EXPECT_EQ(BuiltInFingerVeinText(TextKey::F_Finger_Mgr), QStringLiteral("指静脉管理"));
    EXPECT_EQ(BuiltInFingerVeinText(TextKey::P_SAR_PIN_LOCKED), QStringLiteral("PIN锁死"));
    // No text of the set may keep the fingerprint word. A key added to kFingerWordingKeys without
    // a finger-vein text of its own is caught here if its text still names the fingerprint.
    for (TextKey key : kFingerWordingKeys)
        EXPECT_FALSE(BuiltInFingerVeinText(key).contains(QStringLiteral("指纹"))) << TextKeyName(key);

    QTemporaryDir app;
    // The folder is empty, so the switch runs without picture files and the test looks at the
    // wording alone.
    const QString folder = app.path() + QLatin1Char('/');
    TFingerWording wording;
    TFingerPictures pictures;
    // Saving comes before the first switch: the saved texts are what switching back restores.
    wording.Save();
    // The first flag says whether there is a sensor, the second whether it reads finger veins. The
    // three calls go to finger vein, back to fingerprint, and then ask for finger vein without a
    // sensor, which must leave the fingerprint text.
    ApplyFingerModel(true, true, folder, wording, pictures);
    EXPECT_EQ(Tx(TextKey::F_Finger_Test), QStringLiteral("指静脉测试"));
    ApplyFingerModel(true, false, folder, wording, pictures);
    EXPECT_EQ(Tx(TextKey::F_Finger_Test), QStringLiteral("指纹测试"));
    // A list without a sensor changes nothing.
    ApplyFingerModel(false, true, folder, wording, pictures);
    EXPECT_EQ(Tx(TextKey::F_Finger_Test), QStringLiteral("指纹测试"));

    // Both arguments have a say: the second line differs from the first only in the name, and the
    // third is refused although its name does not contain the part that hides the login.
    EXPECT_TRUE(FingerLogonVisible(true, QStringLiteral("PKI管理工具")));
    EXPECT_FALSE(FingerLogonVisible(true, QStringLiteral("R7X PKI")));
    EXPECT_FALSE(FingerLogonVisible(false, QStringLiteral("PKI")));
}

TEST(FingerModelTest, LanguageFileFingerVeinWordsAndSavingAfterALanguageChange)
{
    ResetTexts();
    QTemporaryDir dir;
    const QString english = dir.filePath(QStringLiteral("EN.lng"));
    QFile f(english);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The finger-vein section has a word for F_Finger_Test and none for F_Logon, so one file
    // serves both the replacement and the fallback.
    f.write("[Caption]\nF_Finger_Test=Test fingerprint\n[FingerVein]\nF_Finger_Test=Test finger vein\n");
    // Closing writes the buffered text to disk, and ReadFingerVeinTexts opens the file by its
    // path.
    f.close();

    TFingerWording wording;
    wording.Save(); // at window creation: the built-in Chinese texts
    // The language changes; its texts are loaded and the set saved again.
    SetText(TextKey::F_Finger_Test, QStringLiteral("Test fingerprint"));
    SetText(TextKey::F_Logon, QStringLiteral("Fingerprint login"));
    // This call takes the finger-vein words and also saves the current texts again, so it must
    // follow the two SetText calls. Called earlier, it would save the Chinese texts and Restore
    // below would bring those back.
    wording.LanguageChanged(ReadFingerVeinTexts(english));

    wording.ReplaceWithFingerVein();
    EXPECT_EQ(Tx(TextKey::F_Finger_Test), QStringLiteral("Test finger vein"));
    // A word the language's finger-vein section lacks keeps the language's own text.
    EXPECT_EQ(Tx(TextKey::F_Logon), QStringLiteral("Fingerprint login"));
    wording.Restore();
    EXPECT_EQ(Tx(TextKey::F_Finger_Test), QStringLiteral("Test fingerprint"));

    // The shipped English file has a finger-vein word for every text of the set.
    TFingerWording shipped;
    shipped.SetLanguageTexts(
        ReadFingerVeinTexts(QStringLiteral(TOKEN_SOURCE_DIR "/data/Languages/EN_1033.lng")));
    // A missing word keeps the text that is already there. With the texts emptied first, a gap in
    // the shipped file shows up as an empty text instead of hiding behind an old one.
    for (TextKey key : kFingerWordingKeys)
        SetText(key, QString());
    shipped.ReplaceWithFingerVein();
    for (TextKey key : kFingerWordingKeys)
        EXPECT_FALSE(Tx(key).isEmpty()) << TextKeyName(key);
    EXPECT_EQ(Tx(TextKey::F_Finger_Test), QStringLiteral("Test finger vein"));
}

TEST(RemoteUnlockStepsTest, RequestAndResponse)
{
    ResetTexts();
    FakeSensor sensor;
    UnlockRequest request = GenerateUnlockRequest(sensor);
    EXPECT_TRUE(request.ok);
    EXPECT_EQ(request.code, QStringLiteral("01AB0010FE7C8009"));
    sensor.gen = SAR_PIN_LOCKED;
    request = GenerateUnlockRequest(sensor);
    EXPECT_FALSE(request.ok);
    // The message shows the status in decimal: SAR_PIN_LOCKED is 0x0A000025, which is 167772197.
    EXPECT_EQ(request.message, QStringLiteral("生成失败，错误码 = 167772197"));
    sensor.devices = 0;
    // The scripted generation failure is still set, yet the message is about the missing key, so
    // looking for a device comes first.
    EXPECT_EQ(GenerateUnlockRequest(sensor).message, Tx(TextKey::K_Find_Error));
    EXPECT_EQ(UnblockWithResponse(sensor, QStringLiteral("00")), Tx(TextKey::K_Find_Error));

    sensor.devices = 1;
    // Upper and lower case digits and a trailing line break are accepted: a1B2 is four digits,
    // which make the two bytes 0xA1 and 0xB2.
    EXPECT_EQ(UnblockWithResponse(sensor, QStringLiteral("a1B2\n")), Tx(TextKey::P_UnlockOK));
    EXPECT_EQ(sensor.responseLength, 2u);
    EXPECT_EQ(sensor.response, (std::vector<BYTE>{0xA1, 0xB2}));
    sensor.unblockPin = SAR_PIN_INCORRECT;
    EXPECT_EQ(UnblockWithResponse(sensor, QStringLiteral("00")),
              QStringLiteral("解锁失败，错误码 = 167772196"));
    // Over 128 digits: refused before the key is asked.
    sensor.responseLength = 99;
    // 130 digits would make 65 bytes, one more than the 64 that 128 digits give. The 99 is a
    // marker: a call to the sensor would overwrite it, so finding it unchanged below proves that
    // none was made.
    EXPECT_EQ(UnblockWithResponse(sensor, QString(130, QLatin1Char('0'))), ResponseTooLongText());
    EXPECT_EQ(sensor.responseLength, 99u);
    EXPECT_EQ(ResponseTooLongText(), QStringLiteral("响应码: 参数超出范围"));
}

} // namespace
