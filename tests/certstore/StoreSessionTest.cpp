// A series of changes to one database: one save of the record, nothing unrecorded after a crash
// in the middle, the key serial on every entry; records of earlier versions still read; and why
// a database cannot be changed, told from its files.
#include "FifoTrap.h"
#include "NssDbTool.h"
#include "RegistrationRecord.h"
#include "StoreDiagnosis.h"
#include "TempNssDbTest.h"
#include "TestCerts.h"
#include "UserCertStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace certstore;
using testcerts::Der;
using testcerts::Intermediate;
using testcerts::KeyAlg;
using testcerts::Usage;

namespace {

std::string readText(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<none>");
}

// The key serial is an optional seventh field. Each readable row is also formatted again and must
// give the same bytes, so an entry without a serial is written without a trailing tab. An escape
// is % and two hex digits: SIM%091 reads as SIM, a tab, then 1. An eighth field or the bad escape
// %G1 makes the whole line unreadable.
TEST(RegistrationRecordLines, KeySerialIsAddedAndLinesOfEarlierVersionsStillRead)
{
    const std::string digest(64, 'c');
    struct Row
    {
        std::string line;
        std::optional<RegistrationEntry> entry;
    };
    const Row rows[] = {
        // An earlier version's line: no key serial.
        {"MY\t" + digest + "\t/db\tCSP\t2\tAlpha",
         RegistrationEntry{StoreName::My, digest, "/db", "CSP", 2, "Alpha", ""}},
        {"MY\t" + digest + "\t/db\tCSP\t1\tAlpha\tSIM%091",
         RegistrationEntry{StoreName::My, digest, "/db", "CSP", 1, "Alpha", "SIM\t1"}},
        {"CA\t" + digest + "\t/db\t\t0\t\tSIM2",
         RegistrationEntry{StoreName::Ca, digest, "/db", "", 0, "", "SIM2"}},
        {"MY\t" + digest + "\t/db\tCSP\t2\tAlpha\tSIM1\textra", std::nullopt},
        {"MY\t" + digest + "\t/db\tCSP\t2\tAlpha\t%G1", std::nullopt},
    };
    for (const Row &r : rows) {
        const auto parsed = RegistrationRecord::parseLine(r.line);
        EXPECT_EQ(parsed, r.entry) << r.line;
        if (r.entry) {
            EXPECT_EQ(RegistrationRecord::formatLine(*r.entry), r.line);
        }
    }
}

// Follows entries from the journal into the saved record over three loads. Each record object
// lives in its own scope because it holds the lock until it is destroyed, and the next load needs
// that lock.
TEST(RegistrationRecordJournal, JournalledEntriesAreReadBackAndSavingFoldsThemIn)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string dir = tmp.path().toStdString();
    const RegistrationEntry saved{StoreName::Ca, std::string(64, 'a'), "/db", "", 0, "", "K1"};
    const RegistrationEntry first{StoreName::My, std::string(64, 'b'), "/db", "CSP", 1, "C", "K1"};
    const RegistrationEntry rebound{StoreName::My, std::string(64, 'b'), "/db", "CSP", 2, "D", "K2"};
    {
        RegistrationRecord rec(dir);
        ASSERT_EQ(rec.lockAndLoad(), StoreOk);
        rec.entries() = {saved};
        ASSERT_EQ(rec.save(), StoreOk);
        // Journalled, never saved: the process "dies" here.
        ASSERT_EQ(rec.journal(first), StoreOk);
        // Same store, digest and database as the entry before, but another container and key. On
        // load the later line replaces the earlier one, so two journal lines yield one entry, with
        // container D and serial K2.
        ASSERT_EQ(rec.journal(rebound), StoreOk);
    }
    // A line cut short by the crash is skipped.
    {
        QFile journal(QString::fromStdString(dir + "/nss-registrations.journal"));
        ASSERT_TRUE(journal.open(QIODevice::Append));
        // Has neither the remaining fields nor a line end; the load must still succeed and keep
        // the complete lines before it.
        journal.write("MY\tabc");
    }
    {
        RegistrationRecord rec(dir);
        ASSERT_EQ(rec.lockAndLoad(), StoreOk);
        EXPECT_EQ(rec.entries(), (std::vector<RegistrationEntry>{saved, rebound}));
        ASSERT_EQ(rec.save(), StoreOk);
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir + "/nss-registrations.journal")));
    // The journal is gone by now, so this load proves that the save put the journalled entry into
    // the record file itself.
    RegistrationRecord again(dir);
    ASSERT_EQ(again.lockAndLoad(), StoreOk);
    EXPECT_EQ(again.entries(), (std::vector<RegistrationEntry>{saved, rebound}));
}

// Gives each test its own certificates, plus two independent views of the result: the nicknames in
// the database and the entries on record. A test compares both, since a certificate could be in
// one and not in the other.
class StoreSessionTest : public TempNssDbTest
{
protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp returns from that function only; without this wrapper
        // the code below would go on with a half-made fixture.
        ASSERT_NO_FATAL_FAILURE(TempNssDbTest::SetUp());
        // Even indexes get signature certificates and odd ones exchange certificates. The tests
        // below pair them with key spec 2 and 1 in the same way.
        for (int i = 0; i < 12; ++i)
            certs.push_back(Intermediate().issue("Session User " + std::to_string(i), KeyAlg::Ec,
                                                 i % 2 ? Usage::Exchange : Usage::Signature));
    }

    // Collects the nickname of every listed certificate, CA certificates included. Being a set, it
    // counts two certificates with the same nickname once, so the size checks rely on distinct
    // names.
    std::set<std::string> personalNames() const
    {
        std::set<std::string> out;
        for (const auto &[nick, trusts] : nsstool::Listing(db))
            out.insert(nick);
        return out;
    }

    std::vector<RegistrationEntry> entries() const
    {
        std::vector<RegistrationEntry> out;
        // Reads through a new store object, so the result comes from the files and not from the
        // state of a session. EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_EQ(UserCertStore({db, rec}).registrations(out), StoreOk);
        return out;
    }

    std::vector<Der> certs;
};

// Runs the same twelve additions twice. The first pass must leave the record file untouched until
// commit; the second finds everything present and must not rewrite the file.
TEST_F(StoreSessionTest, ManyAdditionsSaveTheRecordOnceAndNameTheKey)
{
    struct stat before
    {
    };
    {
        StoreSession session({db, rec}, "SIM0000000000007");
        // Two neighbouring certificates share a container: indexes 0 and 1 both use "Container 0",
        // with key specs 2 and 1, so twelve certificates fill six containers.
        for (std::size_t i = 0; i < certs.size(); ++i)
            ASSERT_EQ(session.add(StoreName::My, certs[i].data(), certs[i].size(),
                                  {"Container " + std::to_string(i / 2), "Session CSP", i % 2 ? 1 : 2}),
                      StoreOk);
        // Nothing saved yet: the entries wait in the journal.
        EXPECT_EQ(::stat((rec + "/nss-registrations.txt").c_str(), &before), -1);
        const std::string journal = readText(rec + "/nss-registrations.journal");
        // A line with a key serial has seven fields and so six tabs; twelve entries give 72. A
        // missing serial or a repeated line would change the count.
        EXPECT_EQ(std::count(journal.begin(), journal.end(), '\t'), static_cast<long>(certs.size() * 6));
        ASSERT_EQ(session.commit(), StoreOk);
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(rec + "/nss-registrations.journal")));
    EXPECT_EQ(personalNames().size(), certs.size());
    const auto saved = entries();
    ASSERT_EQ(saved.size(), certs.size());
    for (const auto &e : saved)
        EXPECT_EQ(e.keySerial, "SIM0000000000007");

    // A pass that changes nothing writes nothing.
    ASSERT_EQ(::stat((rec + "/nss-registrations.txt").c_str(), &before), 0);
    const std::string text = readText(rec + "/nss-registrations.txt");
    {
        StoreSession session({db, rec}, "SIM0000000000007");
        for (std::size_t i = 0; i < certs.size(); ++i)
            ASSERT_EQ(session.add(StoreName::My, certs[i].data(), certs[i].size(),
                                  {"Container " + std::to_string(i / 2), "Session CSP", i % 2 ? 1 : 2}),
                      StoreOk);
    }
    struct stat after
    {
    };
    ASSERT_EQ(::stat((rec + "/nss-registrations.txt").c_str(), &after), 0);
    // Equal text alone would not reveal a rewrite with the same content. A new file renamed into
    // place has another inode, so the inode is compared as well.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the record was replaced";
    EXPECT_EQ(readText(rec + "/nss-registrations.txt"), text);
}

// A damaged certificate in the middle of a pass is refused as such and leaves the rest of the
// pass as it was.
TEST_F(StoreSessionTest, BadCertificateInAnOpenSessionIsRefusedAndTheRestStays)
{
    {
        StoreSession session({db, rec}, "SIM0000000000007");
        ASSERT_EQ(session.add(StoreName::Ca, certs[0].data(), certs[0].size()), StoreOk);
        // Half of the DER bytes: the outer length announces more data than is there, so the
        // certificate cannot be decoded.
        const std::vector<uint8_t> truncated(certs[1].begin(), certs[1].begin() + certs[1].size() / 2);
        EXPECT_EQ(session.add(StoreName::Ca, truncated.data(), truncated.size()), StoreBadCertificate);
        ASSERT_EQ(session.add(StoreName::Ca, certs[2].data(), certs[2].size()), StoreOk);
        ASSERT_EQ(session.commit(), StoreOk);
    }
    EXPECT_EQ(personalNames().size(), 2u);
    EXPECT_EQ(entries().size(), 2u);
}

// Uses a child process because only a real kill skips the destructors and leaves the files as a
// crash would. The parent then checks that all five certificates are on record and that removing
// them by provider restores the original listing.
TEST_F(StoreSessionTest, CrashInTheMiddleLeavesEveryAddedCertificateOnRecord)
{
    ASSERT_TRUE(nsstool::CreateEmptyDb(db));
    // Taken before the fork, so that it describes the empty database and can serve as the final
    // state to return to.
    const std::string before = nsstool::RawListing(db);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Killed before the session's end: no commit, no destructor.
        StoreSession *session = new StoreSession({db, rec}, "SIM0000000000009");
        int failures = 0;
        // Failures are counted instead of asserted: a failed ASSERT would return from the test
        // body inside the child, which would then run on as a second test process.
        for (std::size_t i = 0; i < 5; ++i)
            failures +=
                session->add(StoreName::My, certs[i].data(), certs[i].size(), {"C", "Crash CSP", 2}) != 0;
        ::kill(::getpid(), SIGKILL);
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Confirms that the child died from the signal; a normal exit would mean that the crash was
    // not simulated.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(personalNames().size(), 5u) << nsstool::RawListing(db);

    // Nothing was committed, so these entries can come only from what the child had written as it
    // went along.
    const auto recorded = entries();
    EXPECT_EQ(recorded.size(), 5u);
    for (const auto &e : recorded)
        EXPECT_EQ(e.keySerial, "SIM0000000000009");
    RemovalSummary summary;
    // Works only if each certificate has its entry: one added but not recorded would stay behind
    // and show up in the listing below.
    ASSERT_EQ(UserCertStore({db, rec}).removeProvider("Crash CSP", &summary), StoreOk);
    EXPECT_EQ(summary.removed, 5);
    EXPECT_EQ(nsstool::RawListing(db), before);
}

// KEY-A holds a personal and a CA certificate, KEY-B one personal certificate. Neither block calls
// commit, yet the third session must see the entries of both.
TEST_F(StoreSessionTest, RemovalByKeyKeepsTheOtherKeysEntries)
{
    {
        StoreSession a({db, rec}, "KEY-A");
        ASSERT_EQ(a.add(StoreName::My, certs[0].data(), certs[0].size(), {"A", "CSP", 2}), StoreOk);
        ASSERT_EQ(a.add(StoreName::Ca, Intermediate().der().data(), Intermediate().der().size()), StoreOk);
    }
    {
        StoreSession b({db, rec}, "KEY-B");
        ASSERT_EQ(b.add(StoreName::My, certs[1].data(), certs[1].size(), {"B", "CSP", 1}), StoreOk);
    }
    StoreSession session({db, rec});
    RemovalSummary summary;
    // The predicate returns true for entries to remove. Here that is only the KEY-B entry, so
    // Session User 1 goes and both KEY-A certificates stay.
    ASSERT_EQ(
        session.removeWhere([](const RegistrationEntry &e) { return e.keySerial != "KEY-A"; }, &summary),
        StoreOk);
    ASSERT_EQ(session.commit(), StoreOk);
    EXPECT_EQ(summary.removed, 1);
    EXPECT_EQ(summary.anchorsRemoved, 0) << "a personal entry remains";
    EXPECT_EQ(personalNames(), (std::set<std::string>{"Session User 0", "Test Issuing CA"}));
}

// Each row builds one state of a database folder and names the expected fault, the path at fault
// and a piece of the reason text.
TEST(StoreDiagnosis, TellsThePathAndTheReason)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string base = tmp.path().toStdString();
    struct Row
    {
        const char *name;
        // Makes the database folder `dir` faulty; returns the path expected at fault.
        std::function<std::string(const std::string &dir)> make;
        StoreFault fault;
        const char *reason;
    };
    // Declared outside the rows because the lock must last beyond the lambda that takes it,
    // through the diagnosis in the loop. Only the "locked" row fills it.
    std::unique_ptr<nsstool::DatabaseLock> holder;
    const Row rows[] = {
        {"healthy", [](const std::string &dir) { return nsstool::CreateEmptyDb(dir) ? "" : "?"; },
         StoreFault::None, ""},
        {"damaged",
         [](const std::string &dir) {
             EXPECT_TRUE(nsstool::CreateEmptyDb(dir));
             QFile f(QString::fromStdString(dir + "/cert9.db"));
             EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             // The file stays regular and readable, but its content has no database header, so the
             // fault has to be found by reading it.
             f.write(QByteArray(4096, 'x'));
             return dir + "/cert9.db";
         },
         StoreFault::NotDatabase, "not a database"},
        {"dangling folder link",
         [&](const std::string &dir) {
             EXPECT_EQ(::symlink((base + "/gone").c_str(), dir.c_str()), 0);
             // The path at fault is the link itself, not the missing target; the file link below
             // follows the same rule.
             return dir;
         },
         StoreFault::DanglingLink, "symbolic link"},
        {"dangling file link",
         [&](const std::string &dir) {
             EXPECT_TRUE(nsstool::CreateEmptyDb(dir));
             ::unlink((dir + "/key4.db").c_str());
             EXPECT_EQ(::symlink((base + "/gone-key4.db").c_str(), (dir + "/key4.db").c_str()), 0);
             return dir + "/key4.db";
         },
         StoreFault::DanglingLink, "symbolic link"},
        {"locked",
         [&](const std::string &dir) {
             EXPECT_TRUE(nsstool::CreateEmptyDb(dir));
             holder = std::make_unique<nsstool::DatabaseLock>(dir + "/cert9.db");
             EXPECT_TRUE(holder->locked());
             return dir + "/cert9.db";
         },
         StoreFault::Locked, "locked by another program"},
    };
    int n = 0;
    for (const Row &r : rows) {
        // A new folder for each row, db1, db2 and so on, keeps the fault of one row out of the
        // next.
        const std::string dir = base + "/db" + std::to_string(++n);
        const std::string path = r.make(dir);
        const StoreDiagnosis d = DiagnoseDatabaseDir(dir);
        EXPECT_EQ(d.fault, r.fault) << r.name << ": " << d.reason;
        EXPECT_EQ(d.path, path) << r.name;
        // The healthy row has an empty reason, which find() matches in any text; that row is
        // decided by the fault and the path.
        EXPECT_NE(d.reason.find(r.reason), std::string::npos) << r.name << ": " << d.reason;
        // Tells faults that may go away by themselves from those that need a repair; a lock counts
        // among the first, damage and dangling links do not.
        EXPECT_EQ(d.canPass(), r.fault == StoreFault::Locked || r.fault == StoreFault::ReadOnly) << r.name;
        if (holder) {
            // The reason must name the process that holds the lock. Once it is released, the same
            // folder has to be diagnosed as healthy, so the lock leaves no lasting fault.
            EXPECT_NE(d.reason.find(std::to_string(holder->pid())), std::string::npos) << d.reason;
            holder.reset();
            EXPECT_EQ(DiagnoseDatabaseDir(dir).fault, StoreFault::None) << "the lock is gone";
        }
    }
}

// A FIFO in place of one of the database's files (planted, or left by a tool) is told as a file
// that is not the database's, and looking at it never blocks: a FIFO without a writer blocks an
// open() for reading for good.
TEST(StoreDiagnosis, AFifoInPlaceOfADatabaseFileIsToldWithoutBlocking)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    for (const std::string name : {"cert9.db", "key4.db", "pkcs11.txt"}) {
        const std::string dir = tmp.path().toStdString() + "/" + name;
        ASSERT_TRUE(nsstool::CreateEmptyDb(dir));
        // The name has to be free before a FIFO can be made there; the other database files stay
        // in place, so the FIFO is the only fault.
        ASSERT_EQ(::unlink((dir + "/" + name).c_str()), 0);
        FifoTrap trap({dir + "/" + name});
        ASSERT_TRUE(trap.made());
        StoreDiagnosis d;
        EXPECT_TRUE(trap.ReturnsWithin([&] { d = DiagnoseDatabaseDir(dir); })) << name << " blocked";
        EXPECT_EQ(d.fault, StoreFault::NotDatabase) << name << ": " << d.reason;
        EXPECT_EQ(d.path, dir + "/" + name);
        EXPECT_NE(d.reason.find("not a regular file"), std::string::npos) << d.reason;
        EXPECT_FALSE(d.canPass());
    }
}

} // namespace
