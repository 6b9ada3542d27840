#include "RegistrationRecord.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace certstore;

namespace {

const std::string kDigest(64, 'a');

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
