#include "RegistrationRecord.h"

#include "FifoTrap.h"

#include <QFile>
#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

using namespace certstore;

namespace {

const std::string kDigest(64, 'a');

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(RegistrationRecord, EntriesWithAwkwardTextSurviveSaveAndLoad)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string dir = tmp.path().toStdString();
    const RegistrationEntry my{StoreName::My, kDigest, "/db/with\ttab",
                               "Prov%ider",   2,       "cont\nainer with spaces "};
    const RegistrationEntry root{StoreName::Root, std::string(64, 'b'), "/db", "", 0, ""};
    {
        RegistrationRecord rec(dir);
        ASSERT_EQ(rec.lockAndLoad(), StoreOk);
        EXPECT_TRUE(rec.entries().empty());
        rec.entries() = {my, root};
        ASSERT_EQ(rec.save(), StoreOk);
    }
    RegistrationRecord again(dir);
    ASSERT_EQ(again.lockAndLoad(), StoreOk);
    ASSERT_EQ(again.entries().size(), 2u);
    EXPECT_EQ(again.entries()[0], my);
    EXPECT_EQ(again.entries()[1], root);
    EXPECT_EQ(QFile::permissions(QString::fromStdString(again.filePath())) & 0x0077, 0);
}

TEST(RegistrationRecord, LinesItCannotReadAreKeptOnSave)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string dir = tmp.path().toStdString();
    {
        QFile f(QString::fromStdString(dir + "/nss-registrations.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("FUTURE\tsomething new\n");
        f.write(("MY\t" + kDigest + "\t/db\tP\t1\tc\n").c_str());
        f.write("MY\tnot-a-digest\t/db\tP\t1\tc\n");
    }
    {
        RegistrationRecord rec(dir);
        ASSERT_EQ(rec.lockAndLoad(), StoreOk);
        ASSERT_EQ(rec.entries().size(), 1u);
        rec.entries().clear();
        ASSERT_EQ(rec.save(), StoreOk);
    }
    QFile f(QString::fromStdString(dir + "/nss-registrations.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("FUTURE\tsomething new\n"));
    EXPECT_TRUE(text.contains("not-a-digest"));
    EXPECT_FALSE(text.contains(QByteArray::fromStdString("MY\t" + kDigest)));
}

// Lines of a later version, of a hand edit or of another system keep every byte through a load
// and a save, their line ends (CR LF, a lone CR) and lines of nothing but CRs included; the
// lines this version understands still read when they end in CR LF.
TEST(RegistrationRecord, LinesItDoesNotUnderstandKeepEveryByte)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string dir = tmp.path().toStdString();
    const std::string entry = "MY\t" + kDigest + "\t/db\tP\t1\tc";
    const std::vector<std::string> unknown = {"FUTURE\tfield\r",    "\r",       "\r\r",
                                              "# a comment",        "",         "  indented\tand trailing  ",
                                              "bytes \x01\x7f\xff", "half\rway"};
    std::string text = "# TokenDesk: certificates registered in NSS databases (do not edit)\r\n";
    for (const std::string &line : unknown)
        text += line + "\n";
    text += entry + "\r\n";
    writeFile(dir + "/nss-registrations.txt", text);
    for (int round = 0; round < 2; ++round) {
        RegistrationRecord rec(dir);
        ASSERT_EQ(rec.lockAndLoad(), StoreOk);
        ASSERT_EQ(rec.entries().size(), 1u) << "a CR LF line of this version is still read";
        ASSERT_EQ(rec.save(), StoreOk);
    }
    std::string expected = "# TokenDesk: certificates registered in NSS databases (do not edit)\n";
    for (const std::string &line : unknown)
        expected += line + "\n";
    expected += entry + "\n";
    EXPECT_EQ(readFile(dir + "/nss-registrations.txt"), expected);
}

// A record far larger than any real one is set aside whole (renamed, said) instead of being read
// and rewritten at every registration; the next look finds an empty record. The same for its
// journal.
TEST(RegistrationRecord, ARecordFarTooLargeIsSetAsideAndSaid)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string dir = tmp.path().toStdString();
    const std::string line = "MY\t" + kDigest + "\t/db\tP\t1\tc\n";
    std::string huge = line + std::string(RegistrationRecord::kMaxRecordBytes, 'x') + "\n";
    for (int i = 0; i < 5000; ++i)
        huge += "PENDING\t/gone/" + std::to_string(i) + "\t/db\tP\t/lib.so\n";
    for (const std::string name : {"nss-registrations.txt", "nss-registrations.journal"}) {
        writeFile(dir + "/" + name, huge);
        TakeRecordNotices();
        {
            RegistrationRecord rec(dir);
            ASSERT_EQ(rec.lockAndLoad(), StoreOk) << name;
            EXPECT_TRUE(rec.entries().empty()) << name;
            EXPECT_TRUE(rec.pending().empty()) << name;
            EXPECT_EQ(rec.setAsidePath(), name == std::string("nss-registrations.txt")
                                              ? dir + "/" + name + ".set-aside"
                                              : std::string());
        }
        EXPECT_EQ(readFile(dir + "/" + name + ".set-aside"), huge) << "set aside as it was";
        EXPECT_FALSE(QFile::exists(QString::fromStdString(dir + "/" + name)));
        const std::vector<std::string> notices = TakeRecordNotices();
        ASSERT_EQ(notices.size(), 1u) << name;
        EXPECT_NE(notices[0].find(dir + "/" + name + ".set-aside"), std::string::npos) << notices[0];
    }
    // A look before the token library reads it does the same, and only when needed.
    writeFile(dir + "/nss-registrations.txt", huge);
    SetAsideOversizedRecord(dir);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir + "/nss-registrations.txt")));
    EXPECT_EQ(TakeRecordNotices().size(), 1u);
    writeFile(dir + "/nss-registrations.txt", line);
    SetAsideOversizedRecord(dir);
    EXPECT_EQ(readFile(dir + "/nss-registrations.txt"), line);
    EXPECT_TRUE(TakeRecordNotices().empty());
}

// A FIFO in place of one of the record's files (or its temporary file) never blocks a load or a
// save: a FIFO without a writer blocks an open() for reading, one without a reader an open()
// for writing.
TEST(RegistrationRecord, AFifoInPlaceOfItsFilesNeverBlocks)
{
    for (const std::string name : {"nss-registrations.txt", "nss-registrations.journal",
                                   "nss-registrations.lock", "nss-registrations.txt.tmp"}) {
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const std::string dir = tmp.path().toStdString();
        FifoTrap trap({dir + "/" + name});
        ASSERT_TRUE(trap.made());
        int32_t loaded = StoreRecordFailed, saved = StoreRecordFailed;
        EXPECT_TRUE(trap.ReturnsWithin([&] {
            RegistrationRecord rec(dir);
            loaded = rec.lockAndLoad(100);
            if (loaded == StoreOk) {
                rec.entries().push_back({StoreName::Root, kDigest, "/db", "", 0, ""});
                saved = rec.save();
            }
        })) << name
            << " blocked";
        if (name != "nss-registrations.lock") {
            EXPECT_EQ(loaded, StoreOk) << name;
            EXPECT_EQ(saved, StoreOk) << name;
        }
    }
    TakeRecordNotices();
}

TEST(RegistrationRecord, ParseRefusesMalformedLines)
{
    for (const std::string &line :
         {"MY\t" + kDigest + "\t/db\tP\t3\tc", "MY\t" + kDigest + "\t/db\tP\t1",
          "XX\t" + kDigest + "\t/db\tP\t1\tc", "MY\t" + kDigest + "\t/db\tP%4\t1\tc",
          "MY\t" + kDigest + "\t\tP\t1\tc"}) {
        EXPECT_FALSE(RegistrationRecord::parseLine(line).has_value()) << line;
    }
}

TEST(RegistrationRecord, SecondHolderWaitsForTheLockAndGivesUp)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    RegistrationRecord first(tmp.path().toStdString());
    ASSERT_EQ(first.lockAndLoad(), StoreOk);
    RegistrationRecord second(tmp.path().toStdString());
    EXPECT_EQ(second.lockAndLoad(50), StoreRecordFailed);
}

} // namespace
