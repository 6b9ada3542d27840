/*
 * Tests the certificate store against NSS databases in a temporary folder, for certificates first
 * and PKCS #11 module entries after. A typical test registers something through store(), then
 * compares two independent views: the database as the nsstool helpers list it, and the store's own
 * registration record. Refusal tests take a snapshot of both before the failing call and expect
 * them unchanged after it. The fixture's db, rec and base paths are shared state, and tests that
 * need several databases point db at a new folder before calling store() again.
 */
#include "UserCertStore.h"
#include "FifoTrap.h"
#include "NssDbTool.h"
#include "NssModuleDb.h"
#include "NssUserDb.h"
#include "TempNssDbTest.h"
#include "TestCerts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace certstore;
using testcerts::Der;
using testcerts::Intermediate;
using testcerts::KeyAlg;
using testcerts::Root;
using testcerts::Usage;

namespace {

using Listing = std::map<std::string, std::vector<std::string>>;

class UserCertStoreTest : public TempNssDbTest
{
protected:
    // Each call builds a new store from the current db and rec, so a test may reassign db between
    // calls, and no result can depend on state kept in an earlier object.
    UserCertStore store() const { return UserCertStore({db, rec}); }

    int32_t add(StoreName s, const Der &der, const KeyBinding &b = {}) const
    {
        return store().add(s, der.data(), der.size(), b);
    }

    std::string recordText() const
    {
        QFile f(QString::fromStdString(rec + "/nss-registrations.txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<none>");
    }

    // Uses EXPECT because ASSERT macros return without a value and do not compile in a function
    // that returns one. After a failed read the test goes on with whatever was filled in.
    std::vector<RegistrationEntry> entries() const
    {
        std::vector<RegistrationEntry> out;
        EXPECT_EQ(store().registrations(out), StoreOk);
        return out;
    }

    std::string writeDer(const std::string &name, const Der &der) const
    {
        const std::string path = base + "/" + name;
        EXPECT_TRUE(testcerts::WriteFile(path, der));
        return path;
    }
};

TEST_F(UserCertStoreTest, MissingDatabaseIsCreatedWithEmptyPasswordAndStoresGetTheirTrust)
{
    // Signed by the intermediate, so the three certificates form a full chain, one for each store.
    const Der user = Intermediate().issue("Demo User", KeyAlg::Ec, Usage::Signature);
    ASSERT_EQ(add(StoreName::Root, Root().der()), StoreOk);
    ASSERT_EQ(add(StoreName::Ca, Intermediate().der()), StoreOk);
    ASSERT_EQ(add(StoreName::My, user, {"Container 1", "Test CSP", 2}), StoreOk);

    // Trust flags are listed for TLS, e-mail and code signing in turn. Only the root becomes a
    // trust anchor; the intermediate and the personal certificate get none and are valid through
    // the chain.
    const Listing expected{{"Test Root CA", {"CT,C,C"}}, {"Test Issuing CA", {",,"}}, {"Demo User", {",,"}}};
    EXPECT_EQ(nsstool::Listing(db), expected);
    // The new key database has an empty password: certutil looks at it without asking for one.
    const nsstool::Result keys = nsstool::Certutil({"-K", "-d", "sql:" + db});
    // The message may come on either output stream, so both are searched. No keys are expected,
    // since only certificates were added.
    EXPECT_NE((keys.out + keys.err).find("no keys found"), std::string::npos) << keys.out << keys.err;
    EXPECT_EQ((keys.out + keys.err).find("Password"), std::string::npos);

    const auto e = entries();
    ASSERT_EQ(e.size(), 3u);
    // Entries are expected in the order of registration, so index 2 is the personal certificate
    // added third.
    EXPECT_EQ(e[2].store, StoreName::My);
    EXPECT_EQ(e[2].provider, "Test CSP");
    EXPECT_EQ(e[2].container, "Container 1");
    EXPECT_EQ(e[2].keySpec, 2);
    EXPECT_EQ(e[2].digest, CertificateDigest(user.data(), user.size()));
}

TEST_F(UserCertStoreTest, AddingTwiceChangesNothing)
{
    const Der user = Intermediate().issue("Twice", KeyAlg::Rsa, Usage::Exchange);
    ASSERT_EQ(add(StoreName::Root, Root().der()), StoreOk);
    ASSERT_EQ(add(StoreName::My, user, {"c", "P", 1}), StoreOk);
    const std::string listing = nsstool::RawListing(db);
    const std::string record = recordText();
    // The repeated calls must report success, not an error about a duplicate, and leave both the
    // listing and the record text identical.
    EXPECT_EQ(add(StoreName::Root, Root().der()), StoreOk);
    EXPECT_EQ(add(StoreName::My, user, {"c", "P", 1}), StoreOk);
    EXPECT_EQ(nsstool::RawListing(db), listing);
    EXPECT_EQ(recordText(), record);
}

TEST_F(UserCertStoreTest, NicknamesAreCommonNamesWithoutClashes)
{
    // Two different subjects with one common name get distinct names; certificates of one
    // subject (a container's exchange and signature pair) share theirs, as NSS expects.
    const Der a1 = Intermediate().issue("Demo User", KeyAlg::Rsa, Usage::Exchange);
    const Der a2 = Intermediate().issue("Demo User", KeyAlg::Rsa, Usage::Signature);
    const Der other = Root().issue("Demo User", KeyAlg::Ec, Usage::Signature); // other issuer, same CN
    // NSS reads a colon in a nickname as the end of a token name, so "host:443" has to be stored
    // as "host-443".
    const Der colon = Intermediate().issue("host:443", KeyAlg::Ec, Usage::Signature);
    ASSERT_EQ(add(StoreName::My, a1, {"c1", "P", 1}), StoreOk);
    ASSERT_EQ(add(StoreName::My, a2, {"c1", "P", 2}), StoreOk);
    ASSERT_EQ(add(StoreName::My, colon, {"c3", "P", 2}), StoreOk);
    // The same subject DN string but issued by another CA is still the same subject: shared name.
    ASSERT_EQ(add(StoreName::My, other, {"c2", "P", 2}), StoreOk);
    const Listing listing = nsstool::Listing(db);
    // The listing maps a nickname to the trust of each certificate under it: one key "Demo User"
    // holding three values, for a1, a2 and other.
    ASSERT_EQ(listing.count("Demo User"), 1u);
    EXPECT_EQ(listing.at("Demo User").size(), 3u);
    EXPECT_EQ(listing.count("host-443"), 1u);

    // A different subject whose common name is taken gets a number.
    const Der clash = Intermediate().issue("Test Root CA", KeyAlg::Ec, Usage::Signature, "Other Org");
    // The root goes in first and so keeps the plain name. The certificate from "Other Org" has
    // another subject and cannot share it, which gives "Test Root CA #2".
    ASSERT_EQ(add(StoreName::Root, Root().der()), StoreOk);
    ASSERT_EQ(add(StoreName::My, clash, {"c4", "P", 2}), StoreOk);
    const Listing after = nsstool::Listing(db);
    EXPECT_EQ(after.at("Test Root CA"), std::vector<std::string>{"CT,C,C"});
    EXPECT_EQ(after.at("Test Root CA #2"), std::vector<std::string>{",,"});
}

TEST_F(UserCertStoreTest, BadInputIsRefusedAndChangesNothing)
{
    ASSERT_EQ(add(StoreName::Root, Root().der()), StoreOk);
    const std::string listing = nsstool::RawListing(db);
    const std::string record = recordText();

    Der truncated = Intermediate().der();
    // Half a certificate: the length in its outer header now runs past the end of the data.
    truncated.resize(truncated.size() / 2);
    Der trailing = Intermediate().der();
    // One extra byte after a complete certificate. A parser that stops at the end of the structure
    // would accept it, so the store must also check that all input was used.
    trailing.push_back(0);
    Der garbage(300, 0x30);
    // A valid certificate, so that the refusal further down can only come from its key spec.
    const Der user = Intermediate().issue("Spec", KeyAlg::Rsa, Usage::Signature);

    EXPECT_EQ(add(StoreName::Ca, truncated), StoreBadCertificate);
    EXPECT_EQ(add(StoreName::Ca, trailing), StoreBadCertificate);
    EXPECT_EQ(add(StoreName::My, garbage, {"c", "P", 2}), StoreBadCertificate);
    // Empty or null input is a bad argument, while bytes that are present but do not parse are a
    // bad certificate.
    EXPECT_EQ(add(StoreName::Ca, Der{}), StoreBadArgument);
    EXPECT_EQ(store().add(StoreName::Ca, nullptr, 10), StoreBadArgument);
    // The other tests bind exchange certificates with key spec 1 and signature certificates with
    // 2; 3 is outside that range.
    EXPECT_EQ(add(StoreName::My, user, {"c", "P", 3}), StoreBadArgument);
    EXPECT_EQ(nsstool::RawListing(db), listing);
    EXPECT_EQ(recordText(), record);
}

TEST_F(UserCertStoreTest, CertificateClashingWithAnImportedOneIsRefused)
{
    // Same issuer and serial number as a certificate the user imported, different content.
    ASSERT_TRUE(nsstool::CreateEmptyDb(db));
    // NSS identifies a certificate by issuer and serial number, so two that share both cannot be
    // stored side by side.
    const Der theirs = Intermediate().issue("Imported", KeyAlg::Rsa, Usage::Signature, "Test Org", 4242);
    const Der ours = Intermediate().issue("Clashing", KeyAlg::Rsa, Usage::Signature, "Test Org", 4242);
    ASSERT_TRUE(nsstool::Import(db, "Imported", writeDer("theirs.der", theirs), ",,"));
    const std::string before = nsstool::RawListing(db);
    EXPECT_EQ(add(StoreName::My, ours, {"c", "P", 2}), StoreWriteFailed);
    EXPECT_EQ(nsstool::RawListing(db), before);
    // An entry left behind would claim a certificate that the database never took.
    EXPECT_TRUE(entries().empty());
}

TEST_F(UserCertStoreTest, RemovalTakesExactlyTheProvidersEntries)
{
    ASSERT_TRUE(nsstool::CreateEmptyDb(db));
    // These two have the same subject and therefore one nickname, but they are separate
    // certificates with separate record entries, and removal has to take both.
    const Der key1sig = Intermediate().issue("Key One", KeyAlg::Rsa, Usage::Signature);
    const Der key1enc = Intermediate().issue("Key One", KeyAlg::Rsa, Usage::Exchange);
    const Der key2 = Intermediate().issue("Key Two", KeyAlg::Ec, Usage::Signature);
    const Der lower = Intermediate().issue("Lower Case CSP", KeyAlg::Ec, Usage::Signature);
    const Der imported = Intermediate().issue("Imported By Hand", KeyAlg::Rsa, Usage::Signature);
    const Der vanished = Intermediate().issue("Deleted Elsewhere", KeyAlg::Rsa, Usage::Signature);
    ASSERT_TRUE(nsstool::Import(db, "Imported By Hand", writeDer("imported.der", imported), ",,"));

    ASSERT_EQ(add(StoreName::My, key1sig, {"k1", "Token CSP", 2}), StoreOk);
    ASSERT_EQ(add(StoreName::My, key1enc, {"k1", "Token CSP", 1}), StoreOk);
    ASSERT_EQ(add(StoreName::My, key2, {"k2", "Token CSP", 2}), StoreOk);
    ASSERT_EQ(add(StoreName::My, lower, {"k3", "token csp", 2}), StoreOk);
    ASSERT_EQ(add(StoreName::My, vanished, {"k4", "Token CSP", 2}), StoreOk);
    // Registering a certificate the user imported leaves it the user's: no record entry.
    ASSERT_EQ(add(StoreName::My, imported, {"k5", "Token CSP", 2}), StoreOk);
    // Deleted behind the store's back: the record still has its entry, which is why five entries
    // are expected below. Six personal certificates were added, and the imported one got none.
    ASSERT_TRUE(nsstool::Delete(db, "Deleted Elsewhere"));
    EXPECT_EQ(entries().size(), 5u);

    RemovalSummary sum;
    ASSERT_EQ(store().removeProvider("Token CSP", &sum), StoreOk);
    // Of the four "Token CSP" entries, key1sig, key1enc and key2 are still in the database and
    // count as removed, while the deleted one counts as already gone.
    EXPECT_EQ(sum.removed, 3);
    EXPECT_EQ(sum.alreadyGone, 1);
    EXPECT_EQ(sum.failed, 0);
    const Listing expected{{"Lower Case CSP", {",,"}}, {"Imported By Hand", {",,"}}};
    EXPECT_EQ(nsstool::Listing(db), expected);
    const auto left = entries();
    ASSERT_EQ(left.size(), 1u);
    // Provider names are compared with case, so "token csp" is a different provider and keeps its
    // entry.
    EXPECT_EQ(left[0].provider, "token csp");
}

TEST_F(UserCertStoreTest, AnchorsGoWithTheLastPersonalEntryOnly)
{
    ASSERT_TRUE(nsstool::CreateEmptyDb(db));
    // Taken before anything is registered: after both removals the database must list exactly this
    // again.
    const std::string before = nsstool::RawListing(db);
    const Der a = Intermediate().issue("Provider A User", KeyAlg::Rsa, Usage::Signature);
    const Der b = Intermediate().issue("Provider B User", KeyAlg::Rsa, Usage::Signature);
    ASSERT_EQ(add(StoreName::Root, Root().der()), StoreOk);
    ASSERT_EQ(add(StoreName::Ca, Intermediate().der()), StoreOk);
    ASSERT_EQ(add(StoreName::My, a, {"a", "A", 2}), StoreOk);
    ASSERT_EQ(add(StoreName::My, b, {"b", "B", 2}), StoreOk);

    RemovalSummary sum;
    // Provider B still has a personal certificate that chains to the anchors, so the root and the
    // intermediate have to stay.
    ASSERT_EQ(store().removeProvider("A", &sum), StoreOk);
    EXPECT_EQ(sum.anchorsRemoved, 0);
    EXPECT_EQ(nsstool::Listing(db).count("Test Root CA"), 1u);

    ASSERT_EQ(store().removeProvider("B", &sum), StoreOk);
    // No personal entry is left now, so both anchors go: the root and the intermediate make 2.
    EXPECT_EQ(sum.anchorsRemoved, 2);
    EXPECT_EQ(nsstool::RawListing(db), before);
    EXPECT_TRUE(entries().empty());
}

TEST_F(UserCertStoreTest, UserImportedRootIsNeverRemoved)
{
    ASSERT_TRUE(nsstool::CreateEmptyDb(db));
    // Imported under the user's own nickname and with narrower trust than the store gives a root,
    // so that a change to either would show.
    ASSERT_TRUE(nsstool::Import(db, "My Own Root", writeDer("root.der", Root().der()), "C,,"));
    // Adding a root that is already there succeeds, but must not rename it or raise its trust to
    // "CT,C,C".
    ASSERT_EQ(add(StoreName::Root, Root().der()), StoreOk);
    EXPECT_EQ(nsstool::Listing(db).at("My Own Root"), std::vector<std::string>{"C,,"});
    // There are no personal entries at all, which is the state in which registered anchors are
    // removed. The user's root must survive even then.
    ASSERT_EQ(store().removeProvider("Anything"), StoreOk);
    EXPECT_EQ(nsstool::Listing(db).at("My Own Root"), std::vector<std::string>{"C,,"});
}

TEST_F(UserCertStoreTest, EmptyOrMissingStoreRemovesNothing)
{
    // No database exists yet at this point. Having nothing to remove counts as success.
    ASSERT_EQ(store().removeProvider("Token CSP"), StoreOk);
    EXPECT_FALSE(QDir(QString::fromStdString(db)).exists()) << "removal must not create a database";
    ASSERT_TRUE(nsstool::CreateEmptyDb(db));
    const std::string before = nsstool::RawListing(db);
    ASSERT_EQ(store().removeProvider("Token CSP"), StoreOk);
    EXPECT_EQ(nsstool::RawListing(db), before);
}

TEST_F(UserCertStoreTest, CorruptDatabaseFailsAndIsLeftAlone)
{
    QDir().mkpath(QString::fromStdString(db));
    // cert9.db is the certificate database that NSS opens, here filled with bytes that are not an
    // SQLite file.
    QFile f(QString::fromStdString(db + "/cert9.db"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    // Closing flushes the buffered bytes, so that NSS finds the full file on disk.
    f.close();
    EXPECT_EQ(add(StoreName::Root, Root().der()), StoreOpenFailed);
    EXPECT_EQ(store().removeProvider("P"), StoreOpenFailed);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The failed calls must not repair, replace or truncate the file, which may be all the user
    // has left of their database.
    EXPECT_EQ(f.readAll(), QByteArray(4096, 'x'));
    EXPECT_TRUE(entries().empty());
}

// NSS opens the database's files by name and would block for good on a FIFO among them: every
// operation fails at once instead, and leaves the FIFO where it is.
TEST_F(UserCertStoreTest, AFifoAmongTheDatabaseFilesFailsWithoutBlocking)
{
    const Der user = Intermediate().issue("Never Stored", KeyAlg::Rsa, Usage::Signature);
    // Each round puts the FIFO in place of one file in an otherwise complete database, so every
    // file name is tested alone.
    for (const std::string name : {"cert9.db", "key4.db", "pkcs11.txt"}) {
        db = base + "/fifo-" + name;
        ASSERT_TRUE(nsstool::CreateEmptyDb(db));
        // The regular file has to go first: a FIFO cannot be made at a path that exists.
        ASSERT_EQ(::unlink((db + "/" + name).c_str()), 0);
        FifoTrap trap({db + "/" + name});
        ASSERT_TRUE(trap.made());
        // All three start as StoreOk, so the checks below fail if an operation was never reached.
        int32_t added = StoreOk, removed = StoreOk, module = StoreOk;
        EXPECT_TRUE(trap.ReturnsWithin([&] {
            added = add(StoreName::My, user, {"c", "P", 2});
            removed = store().removeProvider("P");
            module = store().ensureModule("P", "/opt/p/libp11.so");
            // The results of these two queries do not matter here, only that they return in time.
            store().hasModule("P");
            store().holds(user.data(), user.size());
        })) << name
            << " blocked";
        EXPECT_NE(added, StoreOk) << name;
        EXPECT_NE(module, StoreOk) << name;
        if (name != "cert9.db") { // without cert9.db there is no database to remove from
            EXPECT_NE(removed, StoreOk) << name;
        }
        // lstat looks at the directory entry without opening it, so the check itself cannot block
        // on the FIFO.
        struct stat st;
        EXPECT_TRUE(::lstat((db + "/" + name).c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << name;
        EXPECT_TRUE(entries().empty()) << name;
    }
}

TEST_F(UserCertStoreTest, UnwritableRecordFailsBeforeTheDatabaseChanges)
{
    ASSERT_TRUE(nsstool::CreateEmptyDb(db));
    const std::string before = nsstool::RawListing(db);
    // The record is replaced through a temporary file; a folder in its place makes saving fail.
    QDir().mkpath(QString::fromStdString(rec + "/nss-registrations.txt.tmp"));
    const Der user = Intermediate().issue("Never Stored", KeyAlg::Rsa, Usage::Signature);
    // A certificate stored without a record entry could never be found again by removeProvider(),
    // so a failed save has to leave the database untouched.
    EXPECT_EQ(add(StoreName::My, user, {"c", "P", 2}), StoreRecordFailed);
    EXPECT_EQ(add(StoreName::Root, Root().der()), StoreRecordFailed);
    EXPECT_EQ(nsstool::RawListing(db), before);
}

// Makes a folder's files unwritable for the test's duration: by mode bits, and where the test
// runs as root (who ignores them) by the immutable attribute, when the file system allows it.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(std::string dir) : dir_(std::move(dir))
    {
        // The list is kept in paths_ so that the destructor restores exactly the files that were
        // changed here.
        const QStringList files = QDir(QString::fromStdString(dir_)).entryList(QDir::Files);
        for (const QString &f : files)
            paths_ << QString::fromStdString(dir_) + "/" + f;
        for (const QString &p : paths_)
            QFile::setPermissions(p, QFile::ReadOwner);
        // Without write permission on the folder, no journal or replacement file can be created
        // beside the database either.
        QFile::setPermissions(QString::fromStdString(dir_), QFile::ReadOwner | QFile::ExeOwner);
        if (::geteuid() == 0) {
            // Zero means that chattr ran and succeeded for all paths. If the tool is missing or
            // the file system refuses, immutable_ stays false and effective() tells the test.
            immutable_ =
                QProcess::execute("chattr", QStringList{"+i"} << paths_ << QString::fromStdString(dir_)) == 0;
        }
    }
    ~ReadOnlyFolder()
    {
        // The attribute has to come off first, because the permissions of an immutable file cannot
        // be changed, not even by root.
        if (immutable_)
            QProcess::execute("chattr", QStringList{"-i"} << paths_ << QString::fromStdString(dir_));
        QFile::setPermissions(QString::fromStdString(dir_),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (const QString &p : paths_)
            QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner);
    }
    // Mode bits are enough for an ordinary user; root is stopped only by the immutable attribute.
    bool effective() const { return ::geteuid() != 0 || immutable_; }

private:
    std::string dir_;
    QStringList paths_;
    bool immutable_ = false;
};

TEST_F(UserCertStoreTest, ReadOnlyDatabaseFailsAndChangesNothing)
{
    const Der mine = Intermediate().issue("Registered Before", KeyAlg::Rsa, Usage::Signature);
    const Der user = Intermediate().issue("Read Only User", KeyAlg::Ec, Usage::Signature);
    // Registered while the database is still writable, so that the removal below has an entry to
    // work on and a reason to fail.
    ASSERT_EQ(add(StoreName::My, mine, {"c", "P", 2}), StoreOk);
    const std::string before = nsstool::RawListing(db);
    const std::string record = recordText();
    {
        // The block ends the object's life before the last listing, so permissions are back by
        // then. GTEST_SKIP returns from the test and restores them the same way.
        ReadOnlyFolder ro(db);
        if (!ro.effective())
            GTEST_SKIP()
                << "running as root on a file system without chattr: cannot make the database read-only";
        EXPECT_NE(add(StoreName::My, user, {"c", "P", 2}), StoreOk);
        EXPECT_NE(add(StoreName::Root, Root().der()), StoreOk);
        EXPECT_NE(store().removeProvider("P"), StoreOk);
        // Only the database folder was made read-only, so a record changed too early would show
        // here.
        EXPECT_EQ(recordText(), record);
    }
    EXPECT_EQ(nsstool::RawListing(db), before);
}

TEST_F(UserCertStoreTest, DatabaseLockedByAnotherProgramFailsAndChangesNothing)
{
    const Der mine = Intermediate().issue("Registered Before Lock", KeyAlg::Rsa, Usage::Signature);
    ASSERT_EQ(add(StoreName::My, mine, {"c", "P", 2}), StoreOk);
    const std::string before = nsstool::RawListing(db);
    const std::string record = recordText();

    // Another program holds an exclusive transaction on the certificate database.
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {QString::fromStdString(db + "/cert9.db")});
    ASSERT_TRUE(sqlite.waitForStarted(10000)) << "sqlite3 is needed (scripts/install-deps.sh)";
    // sqlite3 runs its input in order, so the word "locked" appears only after the BEGIN statement
    // has been run.
    sqlite.write("BEGIN EXCLUSIVE;\nSELECT 'locked';\n");
    // Waits for the word or for the process to end, so that an sqlite3 that exits early does not
    // cost the full ten seconds. The state check after it tells the two apart.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return sqlite.readAllStandardOutput().contains("locked") || sqlite.state() != QProcess::Running;
        },
        10000));
    ASSERT_EQ(sqlite.state(), QProcess::Running);

    const Der user = Intermediate().issue("While Locked", KeyAlg::Ec, Usage::Signature);
    EXPECT_NE(add(StoreName::My, user, {"c", "P", 2}), StoreOk);
    EXPECT_NE(store().removeProvider("P"), StoreOk);
    EXPECT_EQ(recordText(), record);

    // Ends the transaction without changing anything, then lets sqlite3 exit. The database can be
    // listed again only once the lock is gone.
    sqlite.write("ROLLBACK;\n.quit\n");
    sqlite.closeWriteChannel();
    ASSERT_TRUE(sqlite.waitForFinished(10000));
    EXPECT_EQ(nsstool::RawListing(db), before);
}

TEST_F(UserCertStoreTest, TwoProcessesRegisteringAtOnceLoseNothing)
{
    // Both processes register their own certificates and a shared one at the same time.
    std::vector<std::string> filesA, filesB;
    const std::string shared =
        writeDer("shared.der", Intermediate().issue("Shared", KeyAlg::Ec, Usage::Signature));
    // Six certificates for each process, RSA in one and EC in the other, all with different common
    // names so that each gets its own nickname.
    for (int i = 0; i < 6; ++i) {
        filesA.push_back(
            writeDer("a" + std::to_string(i) + ".der",
                     Intermediate().issue("A " + std::to_string(i), KeyAlg::Ec, Usage::Signature)));
        filesB.push_back(
            writeDer("b" + std::to_string(i) + ".der",
                     Intermediate().issue("B " + std::to_string(i), KeyAlg::Rsa, Usage::Signature)));
    }
    // The shared certificate is last for one process and first for the other, so each handles it
    // amid the other's different work.
    filesA.push_back(shared);
    filesB.insert(filesB.begin(), shared);

    // Starts the add tool and returns without waiting, so that the two runs overlap. The arguments
    // are the database, the record folder, the provider and then the certificate files.
    auto start = [&](const std::string &provider, const std::vector<std::string> &files) {
        auto *p = new QProcess;
        QStringList args{QString::fromStdString(db), QString::fromStdString(rec),
                         QString::fromStdString(provider)};
        for (const auto &f : files)
            args << QString::fromStdString(f);
        p->start(QStringLiteral(CERTSTORE_ADD_TOOL), args);
        return std::unique_ptr<QProcess>(p);
    };
    auto a = start("Provider", filesA);
    auto b = start("Provider", filesB);
    ASSERT_TRUE(a->waitForFinished(120000));
    ASSERT_TRUE(b->waitForFinished(120000));
    EXPECT_EQ(a->exitCode(), 0) << a->readAllStandardError().toStdString();
    EXPECT_EQ(b->exitCode(), 0) << b->readAllStandardError().toStdString();

    const Listing listing = nsstool::Listing(db);
    // 6 + 6 + 1 = 13: the shared certificate counts once in the database and once in the record,
    // though both processes add it.
    EXPECT_EQ(listing.size(), 13u);
    EXPECT_EQ(entries().size(), 13u);
    // Both processes used one provider name, so a single removal must clear everything. A lost
    // record entry would leave its certificate behind.
    ASSERT_EQ(store().removeProvider("Provider"), StoreOk);
    EXPECT_TRUE(nsstool::Listing(db).empty());
}

} // namespace

namespace {

// The module entries NSS reads from the database's list, by name (the internal module left out).
std::map<std::string, std::string> listedModules(const std::string &dir)
{
    std::map<std::string, std::string> out;
    // Declared before the module list so that it is destroyed after it: the list must not outlive
    // the NSS context.
    NssContext ctx;
    NssModuleDb modules;
    EXPECT_TRUE(ctx.ok() && modules.open(dir)) << dir;
    for (const ModuleEntry &m : modules.modules()) {
        // rfind with position 0 can match only at the start, so this is a prefix test.
        if (m.name.rfind("NSS Internal", 0) != 0)
            out[m.name] = m.library;
    }
    return out;
}

std::string readFile(const std::string &path)
{
    // Opened without the Text flag, so CR LF line ends come back as they are in the file.
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<none>");
}

void appendFile(const std::string &path, const std::string &text)
{
    QFile f(QString::fromStdString(path));
    // A failed ASSERT leaves only this helper, not the test that called it; the test is still
    // marked as failed.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    f.write(text.data(), static_cast<qint64>(text.size()));
}

// No library is expected at this path: the clean-up in the first test below depends on the file
// being gone.
constexpr const char *kProviderLibrary = "/opt/provider/libsimtoken-pkcs11.so";
constexpr const char *kOpenSc = "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so";

} // namespace

// NSS finds the entry it replaces or deletes by the start of its name or library: the provider's
// own entry is the only one registration and clean-up ever change, whatever the user named theirs.
TEST_F(UserCertStoreTest, ModuleRegistrationAndCleanUpChangeOnlyTheProvidersOwnEntry)
{
    // Each row is a user's entry that a search by prefix would mistake for the provider's, through
    // its name or its library path.
    struct Row
    {
        const char *name;
        const char *userName; // the user's own entry, written by hand before ours
        std::string userLibrary;
    };
    const Row rows[] = {
        {"a name starting with the provider's", "simtoken-lookalike", kOpenSc},
        {"a name starting with the provider's entry name", "simtoken (TokenDesk) copy", kOpenSc},
        {"a library path starting with the provider's", "My Token", std::string(kProviderLibrary) + ".orig"},
    };
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        db = base + "/db" + std::to_string(++n);
        ASSERT_TRUE(nsstool::CreateEmptyDb(db));
        // Written as plain text in the format of the NSS module list, where a blank line ends an
        // entry.
        appendFile(db + "/pkcs11.txt", "library=" + r.userLibrary + "\nname=" + r.userName + "\n\n");

        // Registration twice, the second for another slot, so that the entry is written again.
        store().ensureModule("simtoken", kProviderLibrary, nullptr, {1});
        store().ensureModule("simtoken", kProviderLibrary, nullptr, {1, 2});
        auto listed = listedModules(db);
        // A missing name makes operator[] insert an empty string, so a lost entry shows as a
        // failed comparison and not as an exception.
        EXPECT_EQ(listed[r.userName], r.userLibrary) << readFile(db + "/pkcs11.txt");

        // The provider's library is gone: the clean-up takes at most the provider's entry.
        store().removeModuleIfLibraryGone("simtoken");
        listed = listedModules(db);
        EXPECT_EQ(listed[r.userName], r.userLibrary) << readFile(db + "/pkcs11.txt");
    }

    // The provider's entry is named so that a user's name does not start with it; an entry under
    // the earlier bare name is still read, and replaced when registering.
    db = base + "/db-old";
    ASSERT_TRUE(nsstool::CreateEmptyDb(db));
    // Two entries: the provider's under the bare name, and a user's whose name begins with it.
    appendFile(db + "/pkcs11.txt", std::string("library=") + kProviderLibrary +
                                       "\nname=simtoken\n\nlibrary=" + kOpenSc +
                                       "\nname=simtoken-lookalike\n\n");
    EXPECT_TRUE(store().hasModule("simtoken"));
    bool added = false;
    ASSERT_EQ(store().ensureModule("simtoken", kProviderLibrary, &added, {1}), StoreOk);
    // Reported as added although the provider was already listed, because the entry under the new
    // name did not exist before.
    EXPECT_TRUE(added);
    // Comparing the whole map also proves that the entry under the bare name is gone and not kept
    // as a duplicate.
    const std::map<std::string, std::string> expected{{ProviderModuleName("simtoken"), kProviderLibrary},
                                                      {"simtoken-lookalike", kOpenSc}};
    EXPECT_EQ(listedModules(db), expected) << readFile(db + "/pkcs11.txt");
    EXPECT_EQ(ProviderModuleName("simtoken"), "simtoken (TokenDesk)");
    EXPECT_TRUE(store().hasModule("simtoken"));
    // "simtoken-look" is only the beginning of a listed name, which must not count as a match.
    EXPECT_FALSE(store().hasModule("simtoken-look"));
}

// A hand-written module list whose last entry has no blank line after it (or no line end at all)
// keeps that entry when the provider's entry is added and written again; a list NSS cannot
// rewrite without losing entries (blank lines with CR LF) is left as it is.
TEST_F(UserCertStoreTest, AHandWrittenModuleListKeepsItsLastEntry)
{
    struct Row
    {
        const char *name;
        std::string openSc; // the OpenSC entry as a person wrote it, at the end of the file
        // Marks the list that has to be refused, where the expected outcome is an error and an
        // unchanged file.
        bool crlf;
    };
    const std::string lines = std::string("library=") + kOpenSc + "\nname=OpenSC";
    const Row rows[] = {
        {"no blank line after it", lines + "\n", false},
        // NSS does not even list an entry whose last line has no line end; with it, it does.
        {"no line end after it", lines, false},
        {"CR LF lines", std::string("library=") + kOpenSc + "\r\nname=OpenSC\r\n\r\n", true},
    };
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        db = base + "/hand" + std::to_string(++n);
        ASSERT_TRUE(nsstool::CreateEmptyDb(db));
        appendFile(db + "/pkcs11.txt", r.openSc);
        // Confirms that NSS can read the entry to begin with, so that its absence later means it
        // was lost. The row without a final line end is left out because NSS does not list it yet.
        if (r.openSc.back() == '\n')
            ASSERT_EQ(listedModules(db).count("OpenSC"), 1u) << readFile(db + "/pkcs11.txt");
        const std::string before = readFile(db + "/pkcs11.txt");

        // The first call adds the provider's entry and the second rewrites it with another slot.
        // Either could drop the entry before it, so the list is read only after both.
        const int32_t first = store().ensureModule("simtoken", kProviderLibrary, nullptr, {1});
        const int32_t second = store().ensureModule("simtoken", kProviderLibrary, nullptr, {1, 2});
        const auto listed = listedModules(db);
        EXPECT_EQ(listed.count("OpenSC") ? listed.at("OpenSC") : "<gone>", kOpenSc)
            << readFile(db + "/pkcs11.txt");
        if (r.crlf) {
            // The file is compared after both calls, so the second must not have changed it
            // either.
            EXPECT_NE(first, StoreOk);
            EXPECT_EQ(readFile(db + "/pkcs11.txt"), before);
        } else {
            // For the row without a final line end, success means the missing line ends were added
            // before the new entry; otherwise the provider's first line would run on from
            // "name=OpenSC".
            EXPECT_EQ(first, StoreOk);
            EXPECT_EQ(second, StoreOk);
            EXPECT_EQ(listed.count(ProviderModuleName("simtoken")), 1u) << readFile(db + "/pkcs11.txt");
            // Only line ends were added to what the person wrote.
            EXPECT_EQ(readFile(db + "/pkcs11.txt").rfind(before, 0), 0u);
        }
    }
}
