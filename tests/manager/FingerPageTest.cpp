// The fingerprint page, the sensor dialogs, the fingerprint login and the remote unlock page on
// the simulated key: the sensor is played by the simtoken command.
#include "FingerPage.h"
#include "ManagerFixture.h"
#include "finger/FingerHand.h"
#include "finger/FingerInputfrm.h"
#include "finger/FingerTestfrm.h"
#include "finger/FingerVerifyfrm.h"
#include "finger/Fingerstudyfrm.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace manager;

namespace {

const QString kFinger = QStringLiteral("SIMF000000000002");

// Runs action once the open modal dialog is a T for which ready() holds (checked every 50 ms,
// also while the dialog waits for the sensor).
template <typename T> void WhenModal(std::function<bool(T *)> ready, std::function<void(T *)> action)
{
    auto *timer = new QTimer;
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, ready, action] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (dialog && ready(dialog)) {
            timer->stop();
            timer->deleteLater();
            action(dialog);
        }
    });
    timer->start();
}

QString StatusOf(QWidget *dialog)
{
    return dialog->findChild<QLabel *>(QStringLiteral("LMsg"))->text();
}

class FingerPageTest : public ManagerTest
{
protected:
    // The built application folder, with the pictures of res/ (no monitor is named).
    ManagerConfig WithPictures() const
    {
        ManagerConfig config = Config();
        config.appFolder = QStringLiteral(TOKEN_BIN_DIR "/");
        return config;
    }
    // A plain key first and the fingerprint key second, fingers 1 and 2 enrolled.
    void StartWithFingerKey(const char *model = "fingerprint")
    {
        Sim({"create", "--serial", "SIMF000000000001", "--label", "Plain"});
        Sim({"create", "--serial", kFinger, "--label", "Finger", "--model", model});
        Sim({"finger", kFinger, "enroll", "1"});
        Sim({"finger", kFinger, "enroll", "2"});
        Sim({"insert", "SIMF000000000001"});
        Sim({"insert", kFinger});
        Start(WithPictures());
        ASSERT_EQ(window_->KeyCount(), 2);
    }
    void OpenFingerPage()
    {
        SelectKeyPage(1, 3);
        ASSERT_EQ(Pages()->currentIndex(), PageFinger);
    }
    QToolButton *FingerButton(int tag) const
    {
        return Find<QToolButton>(QStringLiteral("SpeedButton%1").arg(tag).toLatin1().constData());
    }
    QList<int> Marked() const
    {
        QList<int> tags;
        for (int tag = 1; tag <= 10; ++tag) {
            if (FingerButton(tag)->property("marked").toBool())
                tags << tag;
        }
        return tags;
    }
    void LoginFingerKey()
    {
        Login(1, QStringLiteral("12345678"));
        ASSERT_EQ(window_->KeyLoginState(1), LoginUser);
        OpenFingerPage();
    }
};

TEST_F(FingerPageTest, TheFingerprintKeyHasItsNodeAlthoughNotFirstAndShowsItsFingers)
{
    StartWithFingerKey();
    EXPECT_EQ(Children(KeyNode(0)).size(), 4);
    ASSERT_EQ(Children(KeyNode(1)).size(), 5);
    EXPECT_EQ(Children(KeyNode(1))[3], Tx(TextKey::F_User_Finger));
    OpenFingerPage();
    EXPECT_EQ(Marked(), (QList<int>{1, 2}));
    EXPECT_EQ(FingerButton(1)->size(), QSize(32, 32));
    EXPECT_EQ(Find<QTabWidget>("PCFinger")->tabText(0), Tx(TextKey::F_User_Finger));
    // The remote unlock node of the plain key is the last one; its fourth node is not a finger page.
    SelectKeyPage(0, 3);
    EXPECT_EQ(Pages()->currentIndex(), PageRemoteUnlock);
}

// From the keyboard: Tab from the tab bar reaches the finger buttons, the arrow keys move between
// the ten fingers (round at the ends), Tab goes on to the page's buttons and Shift+Tab comes back.
TEST_F(FingerPageTest, FingerButtonsAreReachedWithTabAndArrows)
{
    StartWithFingerKey();
    OpenFingerPage();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    auto *tabBar = Find<QTabWidget>("PCFinger")->tabBar();
    tabBar->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(tabBar->hasFocus());
    auto focusName = [] {
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
    };
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(focusName(), QStringLiteral("SpeedButton1"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(focusName(), QStringLiteral("SpeedButton2"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(focusName(), QStringLiteral("SpeedButton10"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(focusName(), QStringLiteral("SpeedButton1"));
    // Every finger is a Tab stop of its own, then the page's buttons.
    for (int tag = 2; tag <= 10; ++tag) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(focusName(), QStringLiteral("SpeedButton%1").arg(tag));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(qobject_cast<QPushButton *>(QApplication::focusWidget())) << focusName().toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(focusName(), QStringLiteral("SpeedButton10"));
    // Space on a finger acts as a click (here: logged out, so refused with a message).
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::P_SAR_USER_NOT_LOGGED_IN)});
}

TEST_F(FingerPageTest, EnrolDeleteOneAndDeleteAll)
{
    StartWithFingerKey();
    OpenFingerPage();
    // Logged out: the enrolled finger is refused before any question.
    FingerButton(1)->click();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::P_SAR_USER_NOT_LOGGED_IN)});

    LoginFingerKey();
    // Three captures of finger 5 enrol it; the dialog closes by itself.
    for (int i = 0; i < 3; ++i)
        Sim({"finger", kFinger, "present", "5", "--after", "300"});
    QList<int> progress;
    WhenModal<TFingerInputForm>([](TFingerInputForm *) { return true; },
                                [&](TFingerInputForm *d) {
                                    QObject::connect(d->findChild<QProgressBar *>(QStringLiteral("PB")),
                                                     &QProgressBar::valueChanged,
                                                     [&](int v) { progress << v; });
                                });
    FingerButton(5)->click();
    EXPECT_EQ(Marked(), (QList<int>{1, 2, 5}));
    EXPECT_EQ(progress, (QList<int>{1, 2, 3}));
    EXPECT_TRUE(Sim({"show", kFinger}).contains(QLatin1String("5")));

    // Enrolling an enrolled finger through the sensor: the exists text and the countdown.
    Sim({"finger", kFinger, "already-enrolled"});
    QString status;
    WhenModal<TFingerInputForm>([](TFingerInputForm *d) { return StatusOf(d) == Tx(TextKey::F_Input_Exist); },
                                [&](TFingerInputForm *d) { status = StatusOf(d); });
    FingerButton(7)->click();
    EXPECT_EQ(status, Tx(TextKey::F_Input_Exist));
    EXPECT_EQ(Marked(), (QList<int>{1, 2, 5}));

    // Delete one, after the question.
    MessageBoxes::setNextAnswer(QMessageBox::Yes);
    FingerButton(2)->click();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::P_FingerDeleteInfo)});
    EXPECT_EQ(Marked(), (QList<int>{1, 5}));

    // Delete all.
    MessageBoxes::setNextAnswer(QMessageBox::Yes);
    Action("AcFingerDel")->trigger();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::P_FingerDeleteInfo)});
    EXPECT_TRUE(Marked().isEmpty());
    EXPECT_FALSE(Action("AcFingerTest")->isEnabled());
    EXPECT_FALSE(Action("AcFingerDel")->isEnabled());
}

TEST_F(FingerPageTest, UnblockTestAndLearning)
{
    StartWithFingerKey();
    OpenFingerPage();
    Action("AcFingerUnlock")->trigger();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::P_SAR_USER_NOT_LOGGED_IN)});
    LoginFingerKey();
    Sim({"set-retries", kFinger, "--finger", "1"});
    Action("AcFingerUnlock")->trigger();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::Change_Yes)});
    EXPECT_TRUE(Sim({"show", kFinger}).contains(QLatin1String("finger retries: 5/5")));

    // The right finger is marked as recognised; a wrong finger fails.
    window_->findChild<TFingerPage *>()->RefreshFingerState();
    Sim({"finger", kFinger, "present", "2", "--after", "300"});
    bool recognised = false;
    WhenModal<TFingerTestForm>([](TFingerTestForm *d) { return StatusOf(d) == Tx(TextKey::F_Test_OK); },
                               [&](TFingerTestForm *d) {
                                   recognised = d->Hand()->Button(2)->property("marked").toBool();
                                   Sim({"finger", kFinger, "unknown", "--after", "300"});
                                   d->findChild<QPushButton *>(QStringLiteral("btnTest"))->click();
                               });
    QString wrong;
    WhenModal<TFingerTestForm>([](TFingerTestForm *d) { return StatusOf(d) == Tx(TextKey::F_Test_Error); },
                               [&](TFingerTestForm *d) {
                                   wrong = StatusOf(d);
                                   d->close();
                               });
    Action("AcFingerTest")->trigger();
    EXPECT_TRUE(recognised);
    EXPECT_EQ(wrong, Tx(TextKey::F_Test_Error));

    // Learning finger 1 with finger 2 presented does not advance.
    FingerButton(1)->click(); // the last chosen finger; answered No
    Messages();
    Sim({"finger", kFinger, "present", "2", "--after", "300"});
    int progress = -1;
    WhenModal<TFingerStudyForm>(
        [](TFingerStudyForm *d) { return StatusOf(d) == QStringLiteral("指纹不匹配,手指离开指纹器..."); },
        [&](TFingerStudyForm *d) {
            progress = d->findChild<QProgressBar *>(QStringLiteral("PB"))->value();
            d->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
        });
    Action("AcFingerStudy")->trigger();
    EXPECT_EQ(Messages(), QStringList());
    EXPECT_EQ(progress, 0);
}

TEST_F(FingerPageTest, FingerprintLoginRightAndWrong)
{
    StartWithFingerKey();
    SelectKeyPage(1, 2);
    ASSERT_EQ(Pages()->currentIndex(), PageLogin);
    QAction *logon = Action("AcFingerlogon");
    EXPECT_TRUE(logon->isVisible());
    EXPECT_TRUE(logon->isEnabled());

    // A wrong finger: the tries left, not logged in.
    Sim({"finger", kFinger, "unknown", "--after", "500"});
    QString status;
    WhenModal<TFingerVerifyForm>([](TFingerVerifyForm *d) { return d->Result() != -1; },
                                 [&](TFingerVerifyForm *d) { status = StatusOf(d); });
    logon->trigger();
    EXPECT_TRUE(status.startsWith(QStringLiteral("验证失败，剩余重试次数："))) << status.toStdString();
    EXPECT_EQ(window_->KeyLoginState(1), LoginPresent);
    EXPECT_EQ(Pages()->currentIndex(), PageLogin);

    // The right finger: the certificate page of the key.
    Sim({"finger", kFinger, "present", "1", "--after", "500"});
    logon->trigger();
    EXPECT_EQ(window_->KeyLoginState(1), LoginUser);
    EXPECT_EQ(Pages()->currentIndex(), PageCerts);
}

TEST_F(FingerPageTest, LockedAndNoFingerComeFirst)
{
    StartWithFingerKey();
    Sim({"set-retries", kFinger, "--finger", "0"});
    OpenFingerPage();
    Action("AcFingerTest")->trigger();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::P_SAR_PIN_LOCKED)});
    Sim({"set-retries", kFinger, "--finger", "5"});
    Sim({"finger", kFinger, "delete", "1"});
    Sim({"finger", kFinger, "delete", "2"});
    OpenFingerPage();
    SelectKeyPage(1, 2);
    EXPECT_FALSE(Action("AcFingerlogon")->isEnabled());
    SelectKeyPage(1, 3);
    Action("AcFingerTest")->trigger();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::P_SAR_FINGER_NOT_EXIST)});
}

TEST_F(FingerPageTest, KeyPulledDuringASensorWaitEndsTheWaitWithTheFailure)
{
    StartWithFingerKey();
    OpenFingerPage();
    QString status;
    auto pullKey = [&](TFingerTestForm *) {
        Sim({"remove", kFinger});
        WhenModal<TFingerTestForm>([](TFingerTestForm *d) { return !d->Busy(); },
                                   [&](TFingerTestForm *d) {
                                       status = StatusOf(d);
                                       d->close();
                                   });
    };
    WhenModal<TFingerTestForm>([](TFingerTestForm *d) { return d->Busy(); }, pullKey);
    Action("AcFingerTest")->trigger();
    EXPECT_TRUE(status.startsWith(QStringLiteral("操作失败(0x"))) << status.toStdString();
}

TEST_F(FingerPageTest, FingerVeinWordingAndBack)
{
    StartWithFingerKey("vein");
    EXPECT_EQ(Tx(TextKey::F_Finger_Test), QStringLiteral("指静脉测试"));
    EXPECT_EQ(Children(KeyNode(1))[3], QStringLiteral("用户指静脉"));
    OpenFingerPage();
    EXPECT_EQ(Find<QPushButton>("btnAcFingerTest")->text(), QStringLiteral("指静脉测试"));
    // A fingerprint key in its place switches back.
    Sim({"remove", kFinger});
    Sim({"create", "--serial", "SIMF000000000003", "--label", "Print", "--model", "fingerprint"});
    Sim({"insert", "SIMF000000000003"});
    ASSERT_EQ(window_->KeyDiscovery(), 0);
    EXPECT_EQ(Tx(TextKey::F_Finger_Test), QStringLiteral("指纹测试"));
    EXPECT_EQ(Find<QPushButton>("btnAcFingerTest")->text(), QStringLiteral("指纹测试"));
}

TEST_F(FingerPageTest, RemoteUnlock)
{
    Sim({"create", "--serial", kFinger, "--label", "Finger"});
    Sim({"insert", kFinger});
    Sim({"set-retries", kFinger, "--user", "0"});
    Start(WithPictures());
    ASSERT_EQ(window_->KeyCount(), 1);
    SelectKeyPage(0, 3);
    ASSERT_EQ(Pages()->currentIndex(), PageRemoteUnlock);
    auto *request = Find<QLineEdit>("edtRequestStr");
    auto *response = Find<QPlainTextEdit>("edtUnlockCode");

    auto ask = [&] {
        Action("AcRequest")->trigger();
        EXPECT_TRUE(Messages().isEmpty());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{16}$")).match(request->text()).hasMatch())
            << request->text().toStdString();
        return Sim({"unblock-response", kFinger, request->text()}).trimmed();
    };
    auto unlock = [&](const QString &text) {
        response->setPlainText(text);
        Action("AcRemoteUnLock")->trigger();
        // Logged out (or, once a pulled key was searched away, no record at all).
        EXPECT_NE(window_->KeyLoginState(0), LoginUser);
        return Messages();
    };

    // A wrong response; then the right one, in lower case with a line break after it.
    ask();
    QStringList shown = unlock(QStringLiteral("00112233445566778899AABBCCDDEEFF"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("解锁失败，错误码 = "))) << shown[0].toStdString();
    const QString right = ask();
    EXPECT_EQ(unlock(right.toLower() + QLatin1Char('\n')), QStringList{Tx(TextKey::P_UnlockOK)});
    EXPECT_TRUE(Sim({"show", kFinger}).contains(QLatin1String("10/10")));

    // Over 128 digits is refused without asking the key.
    EXPECT_EQ(unlock(QString(129, QLatin1Char('A'))),
              QStringList{Tx(TextKey::P_Resporse) + ": " + Tx(TextKey::K_Len_Error)});

    // No key attached: the key is still marked logged out.
    Login(0, QStringLiteral("12345678"));
    ASSERT_EQ(window_->KeyLoginState(0), LoginUser);
    SelectKeyPage(0, 3);
    Sim({"remove", kFinger});
    EXPECT_EQ(unlock(right), QStringList{Tx(TextKey::K_Find_Error)});
    Action("AcRequest")->trigger();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::K_Find_Error)});
}

} // namespace

namespace {

TEST_F(FingerPageTest, RemoteUnlockGoesToTheChosenKeyAndLeavesTheFingerPageWorking)
{
    StartWithFingerKey();
    Sim({"set-retries", kFinger, "--user", "0"});
    // The fingerprint key is the second key: its own node's request and response.
    SelectKeyPage(1, 4);
    ASSERT_EQ(Pages()->currentIndex(), PageRemoteUnlock);
    Action("AcRequest")->trigger();
    const QString request = Find<QLineEdit>("edtRequestStr")->text();
    const QString response = Sim({"unblock-response", kFinger, request}).trimmed();
    Find<QPlainTextEdit>("edtUnlockCode")->setPlainText(response);
    Action("AcRemoteUnLock")->trigger();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::P_UnlockOK)});
    EXPECT_TRUE(Sim({"show", kFinger}).contains(QLatin1String("user PIN retries: 10/10")));
    // The device tables keep the serial numbers: the page still finds the key's fingers.
    OpenFingerPage();
    EXPECT_EQ(Marked(), (QList<int>{1, 2}));
}

TEST_F(FingerPageTest, AFingerprintKeyAndAFingerVeinKeyEachShowTheirWording)
{
    Sim({"create", "--serial", "SIMF000000000001", "--label", "Print", "--model", "fingerprint"});
    Sim({"create", "--serial", kFinger, "--label", "Vein", "--model", "vein"});
    Sim({"insert", "SIMF000000000001"});
    Sim({"insert", kFinger});
    Start(WithPictures());
    ASSERT_EQ(window_->KeyCount(), 2);
    EXPECT_EQ(Children(KeyNode(0))[3], QStringLiteral("用户指纹"));
    EXPECT_EQ(Children(KeyNode(1))[3], QStringLiteral("用户指静脉"));
    SelectKeyPage(1, 3);
    EXPECT_EQ(Find<QPushButton>("btnAcFingerTest")->text(), QStringLiteral("指静脉测试"));
    SelectKeyPage(0, 3);
    EXPECT_EQ(Find<QPushButton>("btnAcFingerTest")->text(), QStringLiteral("指纹测试"));
}

} // namespace
