// The operation log: written only while its folder exists, one line per call, never through a
// symbolic link planted in the file's place.
#include "OpLog.h"
#include "TestFiles.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class OpLog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = dir.filePath("KeyLog");
        qputenv("KEYLOG_DIR", folder.toUtf8());
    }
    void TearDown() override { qunsetenv("KEYLOG_DIR"); }
    QString today() const { return OpLogFilePath(QDate::currentDate()); }
    QTemporaryDir dir;
    QString folder;
};

TEST_F(OpLog, FileNameAndFolder)
{
    EXPECT_EQ(OpLogFolder(), folder);
    EXPECT_EQ(OpLogFilePath(QDate(2019, 12, 12)), folder + "/QX_MonLog20191212.txt");
    qunsetenv("KEYLOG_DIR");
    EXPECT_EQ(OpLogFolder(), QDir::homePath() + "/KeyLog");
}

TEST_F(OpLog, WrittenOnlyWhileTheFolderExists)
{
    WriteOpLog("token_find begin kn=32");
    EXPECT_FALSE(QFileInfo::exists(folder)); // never created

    ASSERT_TRUE(QDir().mkdir(folder));
    WriteOpLog("token_find begin kn=32");
    WriteOpLog(QString::fromUtf8("token_set_label begin KeyName=我的钥匙"));
    const QByteArray bytes = readFile(today());
    const QList<QByteArray> lines = bytes.split('\n');
    ASSERT_EQ(lines.size(), 3); // two lines and the empty rest after the last LF
    const QRegularExpression line(QStringLiteral("^\\d{1,2}:\\d{2}:\\d{2}.*> (.*)\r$"));
    const auto m1 = line.match(QString::fromUtf8(lines[0]));
    const auto m2 = line.match(QString::fromUtf8(lines[1]));
    ASSERT_TRUE(m1.hasMatch()) << lines[0].constData();
    ASSERT_TRUE(m2.hasMatch()) << lines[1].constData();
    EXPECT_EQ(m1.captured(1), "token_find begin kn=32");
    EXPECT_EQ(m2.captured(1), QString::fromUtf8("token_set_label begin KeyName=我的钥匙"));
    EXPECT_TRUE(lines[2].isEmpty());

    // Removing the folder switches logging off again.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    WriteOpLog("after");
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(OpLog, LineBreaksInTextStayOnOneLine)
{
    ASSERT_TRUE(QDir().mkdir(folder));
    WriteOpLog("label a\r\n12:00:00> forged");
    const QByteArray bytes = readFile(today());
    EXPECT_EQ(bytes.count("\r\n"), 1);
    EXPECT_TRUE(bytes.endsWith("> label a  12:00:00> forged\r\n"));
}

TEST_F(OpLog, SymbolicLinkInTheFilesPlaceIsNotFollowed)
{
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString victim = dir.filePath("victim.txt");
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious\n");
    }
    ASSERT_TRUE(QFile::link(victim, today()));
    WriteOpLog("token_login begin UPIN=****");
    EXPECT_EQ(readFile(victim), QByteArray("precious\n"));
    EXPECT_TRUE(QFileInfo(today()).isSymLink());

    // A dangling link is not followed either: nothing is created at its target.
    QFile::remove(today());
    const QString target = dir.filePath("created-by-link.txt");
    ASSERT_TRUE(QFile::link(target, today()));
    WriteOpLog("token_login begin UPIN=****");
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(OpLog, FifoInTheFilesPlaceNeitherHangsNorIsWritten)
{
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::mkfifo(QFile::encodeName(today()).constData(), 0600), 0);
    WriteOpLog("token_find begin kn=32"); // returns at once: no reader, no blocking
    EXPECT_FALSE(QFileInfo(today()).isFile());
}

} // namespace
