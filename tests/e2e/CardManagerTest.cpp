// TokenDesk's window on the card stack: the simulated key as a PIV card in vsmartcard-vpcd's
// reader, pcscd (scripts/pcscd-session.sh) and OpenSC's PKCS#11 module named as PKCS11Lib and
// CSPLib, with the program's own services (its device notifier follows PC/SC card events). The
// card listed with its information, login, the certificate tree and the certificate dialog, the
// user PIN change through the card, and the card pulled while the certificate page is open.
#include "CardStack.h"
#include "InterfaceTexts.h"
#include "ManagerFixture.h"
#include "SimtokenCommand.h"

#include <QCryptographicHash>
#include <QTest>

#include <functional>

using namespace manager;

namespace {

const QString kCard = QStringLiteral("SIM0000000000001");
const QString kPin = QStringLiteral("12345678");
// Generous: OpenSC reads the whole card at every login, and two cores are shared.
constexpr int kWaitMs = 30000;

class CardManagerTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        if (const QString unavailable = e2e::CardStackUnavailable(); !unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        ManagerTest::SetUp();
        // The demo keys, as cards only: their USB face stays unplugged.
        Sim({QStringLiteral("demo")});
        Sim({QStringLiteral("remove"), kCard});
        Sim({QStringLiteral("remove"), QStringLiteral("SIM0000000000002")});
        ASSERT_TRUE(InsertCard());
    }

    void TearDown() override
    {
        window_.reset();
        RunSimtoken(home_, {QStringLiteral("card"), QStringLiteral("remove"), kCard});
        ManagerTest::TearDown();
    }

    bool InsertCard()
    {
        return e2e::InsertCard([this](const QStringList &args) { return RunSimtoken(home_, args).exitCode; },
                               kCard, 0, kWaitMs);
    }

    ManagerConfig CardConfig() const
    {
        ManagerConfig config = Config();
        config.appInfo.PKCS11Lib = e2e::OpenScModule();
        config.appInfo.CSPLib = config.appInfo.PKCS11Lib;
        config.appInfo.SKFLib.clear();
        config.appInfo.CSPName = QStringLiteral("opensc");
        config.appInfo.PID = QStringLiteral("0x3000|0x3001");
        return config;
    }

    // The value of a row of the key information page.
    QString InfoRow(TextKey caption) const
    {
        const auto found = Find<QTreeWidget>("lv")->findItems(Tx(caption), Qt::MatchExactly, 0);
        return found.size() == 1 ? found[0]->text(1) : QStringLiteral("<%1 rows>").arg(found.size());
    }

    QTreeWidget *Certs() const { return Find<QTreeWidget>("tvCert"); }

    // The texts of every node of the certificate tree, depth first, indented by level.
    QStringList CertTreeTexts() const
    {
        QStringList texts;
        std::function<void(const QTreeWidgetItem *, int)> walk = [&](const QTreeWidgetItem *node, int depth) {
            texts << QString(depth * 2, QLatin1Char(' ')) + node->text(0);
            for (int i = 0; i < node->childCount(); ++i)
                walk(node->child(i), depth + 1);
        };
        for (int i = 0; i < Certs()->topLevelItemCount(); ++i)
            walk(Certs()->topLevelItem(i), 0);
        return texts;
    }

    bool KeyGoneFromTheTree() const
    {
        return window_->KeyCount() == 0 &&
               Children(Tree()->topLevelItem(0)) == QStringList{Tx(TextKey::K_GetKeyInfo_Error)};
    }
};

// The card is listed with what OpenSC reads from it; a wrong PIN is refused and the right one
// logs in; the certificate tree holds each of the card's five certificates in a container of its
// own with its public and private key, and the certificate dialog opens on each.
TEST_F(CardManagerTest, TheCardIsListedLogsInAndShowsItsCertificates)
{
    Start(CardConfig());
    ASSERT_EQ(window_->KeyCount(), 1) << Messages().join('|').toStdString();
    EXPECT_TRUE(Messages().isEmpty());
    // OpenSC's PIV driver names the token after the certificate's subject and takes its serial
    // from the CHUID's GUID (the simulated card's: the first 16 bytes of the SHA-256 of the key's
    // serial), of which a PKCS#11 serial number holds the last 16 hex digits.
    EXPECT_EQ(KeyNode(0)->text(0), QStringLiteral("Demo User"));
    EXPECT_EQ(InfoRow(TextKey::K_Info_labelName), QStringLiteral("Demo User"));
    const QByteArray guid = QCryptographicHash::hash(kCard.toLatin1(), QCryptographicHash::Sha256).left(16);
    EXPECT_EQ(InfoRow(TextKey::K_Info_Sn), QString::fromLatin1(guid.toHex().right(16)));
    // A PIV PIN field holds 8 bytes.
    EXPECT_EQ(InfoRow(TextKey::K_Info_maxPinLen), QStringLiteral("8"));

    // OpenSC tells no count of the tries left: the refusal names none, the row stays empty.
    Login(0, QStringLiteral("11111111"));
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::K_PIN_Error)});
    EXPECT_NE(window_->KeyLoginState(0), LoginUser);
    EXPECT_TRUE(InfoRow(TextKey::S_KeyTryTime).isEmpty());

    Login(0, kPin);
    EXPECT_TRUE(Messages().isEmpty());
    EXPECT_EQ(window_->KeyLoginState(0), LoginUser);
    ASSERT_EQ(Pages()->currentIndex(), PageCerts);

    QStringList subjects;
    QList<QTreeWidgetItem *> subjectNodes;
    for (int i = 0; i < Certs()->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *container = Certs()->topLevelItem(i);
        SCOPED_TRACE(container->text(0).toStdString());
        EXPECT_TRUE(container->text(0).endsWith(Tx(TextKey::K_Cont)));
        ASSERT_EQ(container->childCount(), 1) << CertTreeTexts().join('\n').toStdString();
        const QTreeWidgetItem *cert = container->child(0);
        ASSERT_EQ(cert->childCount(), 3) << CertTreeTexts().join('\n').toStdString();
        subjects << cert->child(0)->text(0);
        subjectNodes << cert->child(0);
        EXPECT_TRUE(cert->child(1)->text(0).startsWith(Tx(TextKey::K_RSA_Pub)));
        EXPECT_TRUE(cert->child(2)->text(0).startsWith(Tx(TextKey::K_RSA_Pri)));
    }
    subjects.sort();
    EXPECT_EQ(subjects, (QStringList{QStringLiteral("Demo User"), QStringLiteral("Demo User"),
                                     QStringLiteral("Demo User EC"), QStringLiteral("Demo User Expired"),
                                     QStringLiteral("Demo User Expiring")}));

    QAction *show = Action("AcListCert");
    for (QTreeWidgetItem *subject : subjectNodes) {
        SCOPED_TRACE(subject->text(0).toStdString());
        Certs()->setCurrentItem(subject);
        ASSERT_TRUE(show->isEnabled());
        EXPECT_TRUE(OpensDialog([show] { show->trigger(); }, kWaitMs));
        EXPECT_TRUE(Messages().isEmpty());
    }
}

// The user PIN is changed through the card: a new PIN longer than a PIV PIN field is refused by
// the page, a PIN of 8 and one shorter (padded on the card) are taken, and after each the old PIN
// is refused and the new one logs in.
TEST_F(CardManagerTest, ThePinIsChangedThroughTheCard)
{
    Start(CardConfig());
    ASSERT_EQ(window_->KeyCount(), 1) << Messages().join('|').toStdString();
    const int minLength = window_->Key(0).minPinLength;
    FillPinChange(kPin, QStringLiteral("123456789"), QStringLiteral("123456789"));
    Action("AcSetUserPIN")->trigger();
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::UPIN_E2) + QStringLiteral("(%1--8)").arg(minLength)});

    QString oldPin = kPin;
    for (const QString &newPin : {QStringLiteral("87654321"), QStringLiteral("246802")}) {
        SCOPED_TRACE(newPin.toStdString());
        FillPinChange(oldPin, newPin, newPin);
        Action("AcSetUserPIN")->trigger();
        EXPECT_EQ(Messages(), QStringList{Tx(TextKey::K_Set_Yes)});
        Login(0, oldPin);
        EXPECT_EQ(Messages(), QStringList{Tx(TextKey::K_PIN_Error)});
        EXPECT_NE(window_->KeyLoginState(0), LoginUser);
        Login(0, newPin);
        EXPECT_TRUE(Messages().isEmpty());
        EXPECT_EQ(window_->KeyLoginState(0), LoginUser);
        oldPin = newPin;
    }
}

// The card pulled while its certificates are shown: as for a USB key pulled out, the key leaves
// the tree with its login and cached PIN, the window stays and answers, and nothing is said. Put
// back, the card is listed again and logs in.
TEST_F(CardManagerTest, ACardPulledWhileItsCertificatesAreShownLeavesTheTree)
{
    Start(CardConfig());
    ASSERT_EQ(window_->KeyCount(), 1) << Messages().join('|').toStdString();
    Login(0, kPin);
    ASSERT_EQ(Pages()->currentIndex(), PageCerts);
    ASSERT_GT(Certs()->topLevelItemCount(), 0);

    ASSERT_TRUE(RunSimtoken(home_, {QStringLiteral("card"), QStringLiteral("remove"), kCard}).ok());
    EXPECT_TRUE(QTest::qWaitFor([&] { return KeyGoneFromTheTree(); }, kWaitMs))
        << Children(Tree()->topLevelItem(0)).join('|').toStdString();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(Pages()->currentIndex(), PageKeyInfo);
    EXPECT_FALSE(Action("AcListCert")->isEnabled());
    window_->HandleCommand(QStringLiteral("LoadCert"));
    EXPECT_TRUE(Messages().isEmpty());

    ASSERT_TRUE(InsertCard());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->KeyCount() == 1; }, kWaitMs));
    ASSERT_EQ(window_->KeyCount(), 1);
    EXPECT_EQ(KeyNode(0)->text(0), QStringLiteral("Demo User"));
    Login(0, kPin);
    EXPECT_EQ(window_->KeyLoginState(0), LoginUser);
    EXPECT_TRUE(Messages().isEmpty());
}

} // namespace
