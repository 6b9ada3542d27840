// Login, logout, the user PIN change and renaming, with every message.
#include "InterfaceTexts.h"
#include "ManagerFixture.h"

#include <QLabel>
#include <QTest>

using namespace manager;

namespace {
// Expected text after a wrong login PIN: the error line, a line break, then the retry text with %d
// replaced by the tries left. The replacement works on a temporary QString, so the language text
// itself keeps its %d for the next call.
QString Retry(int n)
{
    return Tx(TextKey::K_PIN_Error) + QLatin1Char('\n') +
           QString(Tx(TextKey::K_Try_Time)).replace("%d", QString::number(n));
}
// Expected text when the old PIN is wrong in a PIN change. Unlike the login message it has no
// separate error line in front.
QString OldCheck(int n)
{
    return QString(Tx(TextKey::K_OldCheck)).replace("%d", QString::number(n));
}
} // namespace

class LoginTest : public ManagerTest
{
protected:
    // Creates and inserts the key before the window starts, so that the first search already finds
    // it. The extra options go to the create command. A failed ASSERT here leaves only this
    // helper, and the test body runs on.
    void Key(const QStringList &extra = {})
    {
        Sim(QStringList{"create", "--serial", "SIML000000000001", "--label", "Login Key"} + extra);
        Sim({"insert", "SIML000000000001"});
        Start();
        ASSERT_EQ(window_->KeyCount(), 1);
    }
};

TEST_F(LoginTest, RightPinShowsTheCertificatesAndLogoutLeadsBackToTheLogin)
{
    Key();
    Login(0, QStringLiteral("12345678"));
    EXPECT_TRUE(Messages().isEmpty());
    EXPECT_EQ(window_->KeyLoginState(0), LoginUser);
    EXPECT_EQ(Pages()->currentIndex(), PageCerts);
    EXPECT_TRUE(Find<QLineEdit>("edtUPIN")->text().isEmpty());

    // The certificates node of a logged-in key leads straight to the certificate page.
    SelectKeyPage(0, 0);
    // Page 0 is selected first because login may leave node 2 current, and selecting the current
    // item again emits no change signal.
    SelectKeyPage(0, 2);
    EXPECT_EQ(Pages()->currentIndex(), PageCerts);

    Action("Aclogout")->trigger();
    EXPECT_EQ(window_->KeyLoginState(0), LoginPresent);
    EXPECT_EQ(Pages()->currentIndex(), PageLogin);

    Login(0, QStringLiteral("12345678"));
    EXPECT_EQ(window_->KeyLoginState(0), LoginUser);
}

TEST_F(LoginTest, WrongPinCountsDownThenTheKeyIsLocked)
{
    Key({"--max-retries", "3"});
    Login(0, QStringLiteral("00000000"));
    // Reading the messages also empties the list, so comparing with a one-element list proves that
    // this attempt showed exactly one message. With 3 tries, the first wrong PIN leaves 2.
    EXPECT_EQ(Messages(), QStringList{Retry(2)});
    Login(0, QStringLiteral("00000000"));
    EXPECT_EQ(Messages(), QStringList{Retry(1)});
    // The last retry used: locked, not another retry text.
    Login(0, QStringLiteral("00000000"));
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::K_Dead)});
    // Locked: refused before any attempt, even with the right PIN.
    Login(0, QStringLiteral("12345678"));
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::K_Dead)});
    EXPECT_EQ(window_->KeyLoginState(0), LoginPresent);
}

TEST_F(LoginTest, MinimumLengthRuleAndEnterAndTheLengthLabel)
{
    Key({"--so-pin", "123456", "--min-pin", "6", "--max-pin", "8"});
    SelectKeyPage(0, 2);
    auto *edit = Find<QLineEdit>("edtUPIN");
    EXPECT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, 2000)); // TSetFocusUPIN
    EXPECT_EQ(Find<QLabel>("Lkeyname")->text(), QStringLiteral("Login Key"));
    // Five digits are one short of the minimum of 6: the counter label follows the typing, but the
    // login action stays disabled.
    QTest::keyClicks(edit, QStringLiteral("12345"));
    EXPECT_EQ(Find<QLabel>("Label10")->text(), QStringLiteral("5"));
    EXPECT_FALSE(Action("AcLogin")->isEnabled());
    QTest::keyClick(edit, Qt::Key_Return); // Enter tries anyway: a wrong PIN
    const QStringList shown = Messages();
    ASSERT_EQ(shown.size(), 1);
    // Only the start is compared, since this key is created without a set number of retries.
    EXPECT_TRUE(shown[0].startsWith(Tx(TextKey::K_PIN_Error))) << shown[0].toStdString();
    edit->setText(QStringLiteral("123456"));
    EXPECT_TRUE(Action("AcLogin")->isEnabled());
    // A pasted PIN longer than 16 characters is cut by the field.
    edit->clear();
    edit->insert(QString(40, QLatin1Char('7')));
    EXPECT_EQ(edit->text().size(), 16);
    Action("AcCancel")->trigger();
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_EQ(Find<QLabel>("Label10")->text(), QStringLiteral("0"));
}

TEST_F(LoginTest, PinChangeRefusalsAndSuccess)
{
    Key({"--so-pin", "123456", "--min-pin", "6", "--max-pin", "8", "--max-retries", "5"});
    // The new PINs differ in the last digit. This refusal and the next must use up no try, which
    // the count of 4 further down confirms.
    FillPinChange("12345678", "87654321", "87654322");
    EXPECT_TRUE(Action("AcSetUserPIN")->isEnabled());
    Action("AcSetUserPIN")->trigger();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::S_PIN_equal)});

    // Both new PINs match, so the equality check passes and the length decides: 9 digits exceed
    // the maximum of 8. The message ends with the key's own range.
    FillPinChange("12345678", "123456789", "123456789");
    Action("AcSetUserPIN")->trigger();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::UPIN_E2) + QStringLiteral("(6--8)")});

    FillPinChange("11111111", "87654321", "87654321");
    Action("AcSetUserPIN")->trigger();
    // The key began with 5 tries and this is the first wrong old PIN, so 4 remain.
    EXPECT_EQ(Messages(), QStringList{OldCheck(4)});

    FillPinChange("12345", "876543", "876543");
    EXPECT_FALSE(Action("AcSetUserPIN")->isEnabled());
    QTest::keyClick(Find<QLineEdit>("edtNewUPin2"), Qt::Key_Return); // Enter runs it anyway
    const QStringList shown = Messages();
    ASSERT_EQ(shown.size(), 1);
    // Compares only the part of the text before %d, leaving the remaining count out of the check.
    EXPECT_TRUE(shown[0].startsWith(Tx(TextKey::K_OldCheck).section(QStringLiteral("%d"), 0, 0)))
        << shown[0].toStdString();

    // The right old PIN must still work after two failed attempts, as the key is not yet locked.
    FillPinChange("12345678", "87654321", "87654321");
    Action("AcSetUserPIN")->trigger();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::K_Set_Yes)});
    for (const char *name : {"edtOldUPin", "edtNewUPin1", "edtNewUPin2"})
        EXPECT_TRUE(Find<QLineEdit>(name)->text().isEmpty()) << name;
    // A successful change does not log the user in, although the old PIN was given; the login
    // below needs the new one.
    EXPECT_EQ(window_->KeyLoginState(0), LoginPresent);

    Login(0, QStringLiteral("87654321"));
    EXPECT_EQ(window_->KeyLoginState(0), LoginUser);
}

TEST_F(LoginTest, PinChangeOnALockedKeyIsRefused)
{
    Key();
    // The tries are set to 0 only after the window has started, so its first search saw a key that
    // was not locked. The old PIN given is the right one, so only the lock can cause the refusal.
    Sim({"set-retries", "SIML000000000001", "--user", "0"});
    FillPinChange("12345678", "87654321", "87654321");
    Action("AcSetUserPIN")->trigger();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::K_Dead)});
}

TEST_F(LoginTest, RenameAcceptsThirtyBytesAndRefusesThirtyThree)
{
    Key();
    SelectKeyPage(0, 1);
    auto *edit = Find<QLineEdit>("edtKeyName");
    EXPECT_EQ(edit->text(), QStringLiteral("Login Key"));
    const QString eleven = QStringLiteral("密钥管理工具密钥管理工"); // 33 bytes in UTF-8
    edit->setText(eleven);
    Action("AcSetKeyName")->trigger();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::K_Len_Error)});
    // A refused name must leave the tree node as it was.
    EXPECT_EQ(KeyNode(0)->text(0), QStringLiteral("Login Key"));

    const QString ten = eleven.left(10); // 30 bytes
    // With its three spaces the text is 30 + 3 = 33 bytes, the length refused above. It is
    // accepted because the outer spaces are dropped before the length is measured.
    edit->setText(QStringLiteral("  ") + ten + QStringLiteral(" "));
    Action("AcSetKeyName")->trigger();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::K_Set_Yes)});
    EXPECT_EQ(KeyNode(0)->text(0), ten);
    // The window's own key record must change along with the tree node; its label holds UTF-8
    // bytes.
    EXPECT_EQ(QString::fromUtf8(window_->Key(0).label), ten);

    edit->clear();
    EXPECT_FALSE(Action("AcSetKeyName")->isEnabled());
    // The new name is the key's name for a new search too.
    window_->KeyDiscovery();
    EXPECT_EQ(KeyNode(0)->text(0), ten);
}
