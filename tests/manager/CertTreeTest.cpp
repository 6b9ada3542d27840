// The certificate tree after a login, showing a certificate, and the "LoadCert" command.
#include "Commands.h"
#include "InterfaceTexts.h"
#include "ManagerFixture.h"

#include <QAccessible>
#include <QFile>
#include <QTest>
#include <QTreeWidget>

using namespace manager;

// Drives the manager window against simulated keys and checks what its certificate tree shows. Sim
// changes a key from outside, and the window takes the change in when a login or the "LoadCert"
// command makes it read the containers. The tree is three levels deep: container, certificate,
// then the subject, public key and private key in that order, so child(0)->child(0) of a container
// is the subject node that can be opened. Tests reach keys by index, 0 for the one with four
// containers and 1 for the empty one, and must log in before they look into the tree.
class CertTreeTest : public ManagerTest
{
protected:
    // Builds both keys and inserts them before Start, so the window already counts two when it is
    // up. The four containers differ in key spec, certificate kind and algorithm, one certificate
    // each, which is why the tests expect four top-level nodes after logging in to key 0.
    void SetUp() override
    {
        ManagerTest::SetUp();
        const QString s = QStringLiteral("SIMT000000000001");
        Sim({"create", "--serial", s, "--label", "Cert Key"});
        Sim({"add-cert", "--serial", s, "--container", "Root Box", "--spec", "2", "--kind", "root"});
        Sim({"add-cert", "--serial", s, "--container", "CA Box", "--spec", "2", "--kind", "intermediate"});
        Sim({"add-cert", "--serial", s, "--container", "Exchange Only", "--spec", "1", "--cn",
             "Alice Exchange"});
        Sim({"add-cert", "--serial", s, "--container", "Signature Only", "--spec", "2", "--alg", "ec256",
             "--cn", "Alice Signature"});
        Sim({"create", "--serial", "SIMT000000000002", "--label", "Empty Key"});
        Sim({"insert", s});
        Sim({"insert", "SIMT000000000002"});
        Start();
        ASSERT_EQ(window_->KeyCount(), 2);
    }
    QTreeWidget *Certs() const { return Find<QTreeWidget>("tvCert"); }
    // The result says whether the action brought up a dialog, so a certificate that could not be
    // shown fails the caller's check.
    static bool TriggerAndCloseDialog(QAction *action)
    {
        return OpensDialog([action] { action->trigger(); });
    }
    // Matches by prefix because the node's text is the container name followed by a translated
    // suffix. The first match wins, so container names must not begin alike. Returns null when
    // none fits, and callers that go straight on to child() rely on the login having filled the
    // tree.
    QTreeWidgetItem *Container(const QString &prefix) const
    {
        for (int i = 0; i < Certs()->topLevelItemCount(); ++i)
            if (Certs()->topLevelItem(i)->text(0).startsWith(prefix))
                return Certs()->topLevelItem(i);
        return nullptr;
    }
};

TEST_F(CertTreeTest, ContainersShowTheirCertificatesKindsAndKeys)
{
    Login(0, QStringLiteral("12345678"));
    ASSERT_EQ(Pages()->currentIndex(), PageCerts);
    ASSERT_EQ(Certs()->topLevelItemCount(), 4);
    const QString cont = Tx(TextKey::K_Cont);

    QTreeWidgetItem *root = Container(QStringLiteral("Root Box"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), QStringLiteral("Root Box") + cont);
    ASSERT_EQ(root->childCount(), 1);
    // Key spec 2 selects the mode2 label, and the certificate's kind is appended to it: "(ROOT)"
    // here and "(CA)" below. The personal certificates further down carry the bare label.
    EXPECT_EQ(root->child(0)->text(0), Tx(TextKey::K_Cert_mode2) + QStringLiteral("(ROOT)"));
    EXPECT_TRUE(root->isExpanded());

    QTreeWidgetItem *ca = Container(QStringLiteral("CA Box"));
    ASSERT_NE(ca, nullptr);
    EXPECT_EQ(ca->child(0)->text(0), Tx(TextKey::K_Cert_mode2) + QStringLiteral("(CA)"));

    QTreeWidgetItem *exchange = Container(QStringLiteral("Exchange Only"));
    ASSERT_NE(exchange, nullptr);
    ASSERT_EQ(exchange->childCount(), 1);
    QTreeWidgetItem *cert = exchange->child(0);
    // Key spec 1 gives the mode1 label, although this certificate is also the first child of its
    // container: the label follows the spec, not the position.
    EXPECT_EQ(cert->text(0), Tx(TextKey::K_Cert_mode1));
    EXPECT_EQ(Children(cert),
              (QStringList{QStringLiteral("Alice Exchange"), Tx(TextKey::K_RSA_Pub) + "(RSA2048)",
                           Tx(TextKey::K_RSA_Pri) + "(RSA2048)"}));

    QTreeWidgetItem *signature = Container(QStringLiteral("Signature Only"));
    ASSERT_NE(signature, nullptr);
    ASSERT_EQ(signature->childCount(), 1);
    EXPECT_EQ(signature->child(0)->text(0), Tx(TextKey::K_Cert_mode2));
    // The same two key labels serve both algorithms, and just the bracket tells them apart: the
    // ec256 pair reads "(ECC256)" where the default pair above reads "(RSA2048)".
    EXPECT_EQ(Children(signature->child(0)),
              (QStringList{QStringLiteral("Alice Signature"), Tx(TextKey::K_RSA_Pub) + "(ECC256)",
                           Tx(TextKey::K_RSA_Pri) + "(ECC256)"}));
}

TEST_F(CertTreeTest, ShowActionNeedsASubjectNodeAndAddressesTheRightKeySpec)
{
    Login(0, QStringLiteral("12345678"));
    QAction *show = Action("AcListCert");
    // A container node has no certificate of its own to show, so the action is off.
    Certs()->setCurrentItem(Container(QStringLiteral("Signature Only")));
    EXPECT_FALSE(show->isEnabled());
    // The signature-only container's first certificate is the signature one (key spec 2): the
    // certificate is read and the dialog opens, no read failure is reported.
    Certs()->setCurrentItem(Container(QStringLiteral("Signature Only"))->child(0)->child(0));
    EXPECT_TRUE(show->isEnabled());
    EXPECT_TRUE(TriggerAndCloseDialog(show));
    EXPECT_TRUE(Messages().isEmpty());
    // This subject node sits at the same place in its container as the one before but belongs to
    // key spec 1, so both specs are covered.
    Certs()->setCurrentItem(Container(QStringLiteral("Exchange Only"))->child(0)->child(0));
    EXPECT_TRUE(TriggerAndCloseDialog(show));
    EXPECT_TRUE(Messages().isEmpty());
    // A public key node is no subject node.
    Certs()->setCurrentItem(Container(QStringLiteral("Exchange Only"))->child(0)->child(1));
    EXPECT_FALSE(show->isEnabled());
}

// From the keyboard: Return on a certificate opens it as a double click does, elsewhere it does
// not; a screen reader hears the branches expanded and never a leaf.
TEST_F(CertTreeTest, ReturnOpensACertificateAndLeavesAreNotExpanded)
{
    Login(0, QStringLiteral("12345678"));
    Certs()->setFocus();
    Certs()->setCurrentItem(Container(QStringLiteral("Signature Only"))->child(0)->child(0));
    EXPECT_TRUE(OpensDialog([this] { QTest::keyClick(Certs(), Qt::Key_Return); }));
    // The keypad's Enter is a key code of its own in Qt, apart from Return, and needs its own
    // check.
    EXPECT_TRUE(OpensDialog([this] { QTest::keyClick(Certs(), Qt::Key_Enter, Qt::KeypadModifier); }));
    Certs()->setCurrentItem(Container(QStringLiteral("Exchange Only"))->child(0)->child(1));
    // The current node is now a public key, which Return must leave alone without a dialog or a
    // message.
    EXPECT_FALSE(OpensDialog([this] { QTest::keyClick(Certs(), Qt::Key_Return); }));
    EXPECT_TRUE(Messages().isEmpty());

    QAccessibleInterface *tree = QAccessible::queryAccessibleInterface(Certs());
    // Both counts guard against an empty pass: if the loop met no tree items, its check would
    // never run and the test would still succeed.
    int expanded = 0;
    int leaves = 0;
    for (int i = 0; i < tree->childCount(); ++i) {
        QAccessibleInterface *item = tree->child(i);
        // The accessible tree lists its parts flat, headings among them, so whatever is not a tree
        // item is skipped.
        if (!item || item->role() != QAccessible::TreeItem)
            continue;
        const QAccessible::State state = item->state();
        EXPECT_FALSE(state.expanded && !state.expandable) << item->text(QAccessible::Name).toStdString();
        expanded += state.expanded ? 1 : 0;
        leaves += state.expandable ? 0 : 1;
    }
    EXPECT_GT(expanded, 0);
    EXPECT_GT(leaves, 0);
}

TEST_F(CertTreeTest, KeyWithoutContainersShowsThePlaceholder)
{
    Login(1, QStringLiteral("12345678"));
    ASSERT_EQ(Pages()->currentIndex(), PageCerts);
    ASSERT_EQ(Certs()->topLevelItemCount(), 1);
    // The single top-level node is a notice and not a container, so a count of one does not mean
    // that the key holds something.
    EXPECT_EQ(Certs()->topLevelItem(0)->text(0), Tx(TextKey::K_Null_cont));
    EXPECT_EQ(Certs()->topLevelItem(0)->childCount(), 0);
}

TEST_F(CertTreeTest, LoadCertRefreshesTheCertificatePageOrEndsTheLoginElsewhere)
{
    Login(0, QStringLiteral("12345678"));
    ASSERT_EQ(Certs()->topLevelItemCount(), 4);
    // The container is added behind the running window's back; the command has to read the key
    // again to go from four nodes to five.
    Sim({"add-cert", "--serial", "SIMT000000000001", "--container", "Added Later", "--spec", "1"});
    window_->HandleCommand(QStringLiteral("LoadCert"));
    EXPECT_EQ(Pages()->currentIndex(), PageCerts);
    EXPECT_EQ(Certs()->topLevelItemCount(), 5);

    // On another page the command changes no page; the certificates node asks for a login again.
    SelectKeyPage(0, 0);
    window_->HandleCommand(QStringLiteral("LoadCert"));
    EXPECT_EQ(Pages()->currentIndex(), PageUserPin);
    // The login is dropped at the command, although the page stays. Selecting the certificates
    // node afterwards therefore leads to the login page and not to a tree from before the change.
    EXPECT_EQ(window_->KeyLoginState(0), LoginPresent);
    SelectKeyPage(0, 2);
    EXPECT_EQ(Pages()->currentIndex(), PageLogin);
}

// The key's containers can no longer be read (a damaged key file): "LoadCert" empties the tree
// and says so, instead of leaving the old container names without their certificates.
TEST_F(CertTreeTest, UnreadableContainersClearTheTreeWithAMessage)
{
    Login(0, QStringLiteral("12345678"));
    ASSERT_EQ(Certs()->topLevelItemCount(), 4);
    // The file is cut to 16 bytes after the login, so it is the reading of the containers that
    // fails and not the login.
    ASSERT_TRUE(QFile::resize(home_ + QStringLiteral("/keys/SIMT000000000001.key"), 16));
    window_->HandleCommand(QStringLiteral("LoadCert"));
    EXPECT_EQ(Certs()->topLevelItemCount(), 0);
    EXPECT_EQ(Messages(), QStringList{Tx(TextKey::K_GetKeyCert_Error)});
    // With the tree empty no subject node is current, so the show action must have gone off too.
    EXPECT_FALSE(Action("AcListCert")->isEnabled());
}

// A 4096-bit RSA pair's public key is larger than 256 bytes; the page still reads it.
TEST_F(CertTreeTest, LargeRsaKeyKeepsItsPublicKeyNode)
{
    // Added before the login, so the login's own reading of the key has to cope with the size: the
    // modulus alone takes 4096 / 8 = 512 bytes.
    Sim({"add-cert", "--serial", "SIMT000000000001", "--container", "Large RSA", "--spec", "1", "--alg",
         "rsa4096", "--cn", "Large Key"});
    Login(0, QStringLiteral("12345678"));
    QTreeWidgetItem *large = Container(QStringLiteral("Large RSA"));
    ASSERT_NE(large, nullptr);
    ASSERT_EQ(large->childCount(), 1);
    // The whole list is compared, so a public key that could not be read shows up as a missing
    // middle entry.
    EXPECT_EQ(Children(large->child(0)),
              (QStringList{QStringLiteral("Large Key"), Tx(TextKey::K_RSA_Pub) + "(RSA4096)",
                           Tx(TextKey::K_RSA_Pri) + "(RSA4096)"}));
}
