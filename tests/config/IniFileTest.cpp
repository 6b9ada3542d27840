// The INI reader and writer: the Windows profile rules, encodings, bad input and writes that keep
// everything else of the file as it was.
#include "IniFile.h"
#include "FifoTrap.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Bytes of a literal that may hold NUL characters, without the terminating one.
template <size_t N> QByteArray bytes(const char (&s)[N])
{
    // N counts the terminating NUL as well, so N - 1 leaves it out. Giving the length keeps what
    // follows an inner NUL: the plain const char * constructor would stop at the first one and cut
    // "[S]\nk=ab\0cd\nj=w\n" down to "[S]\nk=ab".
    return QByteArray(s, N - 1);
}

// The encoder writes no byte order mark unless a flag asks for it, so the mark FF FE is put in
// front by hand. Without it the bytes would not announce themselves as UTF-16.
QByteArray utf16le(const QString &s)
{
    QStringEncoder enc(QStringEncoder::Utf16LE);
    return QByteArray("\xFF\xFE") + QByteArray(enc.encode(s));
}

// One file content, one lookup and its answer. A plain literal converts to the QByteArray member
// only up to its first NUL, so the rows with NUL bytes have to go through bytes().
struct ReadCase
{
    const char *name;
    QByteArray file;
    const char *section;
    const char *key;
    QString expected; // "<default>" when the default must come back
};

// Differs from every value stored in the table, so a row can tell a key with an empty value
// (EmptyValue expects "") from a key that is not there (MissingKey expects this text).
const QString kDefault = QStringLiteral("<default>");

class IniRead : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(IniRead, GivesValueOrDefault)
{
    const ReadCase &c = GetParam();
    // Parses straight from memory, so these rules are checked without any file on disk and a
    // failure points at the parser.
    const IniFile ini = IniFile::fromBytes(c.file);
    EXPECT_EQ(ini.readString(QString::fromUtf8(c.section), QString::fromUtf8(c.key), kDefault), c.expected);
}

// Each row isolates one rule. "\t k \t=  v w \t" reads as "v w": outer blanks go, the inner one
// stays. In DuplicateSectionMerged the key j is found under the second header [s], because
// sections whose names differ only in case are one section, while an earlier k still beats a later
// one. The literal with \xFE is split in two because b is a hex digit and would otherwise be taken
// into the escape. The NUL rows show that a NUL ends its own line's content but leaves the next
// line readable.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniRead,
    ::testing::Values(
        ReadCase{"CaseInsensitiveNames", "[APPLib]\nPKCS11Lib=a.so\n", "applib", "pkcs11lib", "a.so"},
        ReadCase{"CaseInsensitiveInFile", "[applib]\npkcs11lib=a.so\n", "APPLib", "PKCS11Lib", "a.so"},
        ReadCase{"BlanksAroundIgnored", "  [ S ]  \n\t k \t=  v w \t\n", "S", "k", "v w"},
        ReadCase{"QuotesKeepBlanks", "[S]\nk=\"  v  \"\n", "S", "k", "  v  "},
        ReadCase{"SingleQuotes", "[S]\nk='v'\n", "S", "k", "v"},
        ReadCase{"UnmatchedQuoteKept", "[S]\nk=\"v\n", "S", "k", "\"v"},
        ReadCase{"EmptyValue", "[S]\nk=\n", "S", "k", ""},
        ReadCase{"FirstEqualsSplits", "[S]\nk=a=b\n", "S", "k", "a=b"},
        ReadCase{"MissingKey", "[S]\nk=v\n", "S", "x", kDefault},
        ReadCase{"MissingSection", "[S]\nk=v\n", "T", "k", kDefault},
        ReadCase{"KeyOfOtherSection", "[S]\nk=v\n[T]\nj=w\n", "T", "k", kDefault},
        ReadCase{"EmptyFile", "", "S", "k", kDefault},
        ReadCase{"Utf8Bom", "\xEF\xBB\xBF[S]\nk=\xE4\xB8\xAD\n", "S", "k", QString::fromUtf8("中")},
        ReadCase{"Utf16LeBom", utf16le(QString::fromUtf8("[S]\r\nk=提示\r\n")), "S", "k",
                 QString::fromUtf8("提示")},
        ReadCase{"CrLf", "[S]\r\nk=v\r\nj=w\r\n", "S", "j", "w"},
        ReadCase{"BareCr", "[S]\rk=v\rj=w", "S", "j", "w"},
        ReadCase{"NoFinalNewline", "[S]\nk=v", "S", "k", "v"},
        ReadCase{"InvalidUtf8ReadsAsReplacement",
                 "[S]\nk=a\xFF\xFE"
                 "b\nj=w\n",
                 "S", "k", QString::fromUtf8("a\uFFFD\uFFFDb")},
        ReadCase{"InvalidUtf8SpoilsOnlyItsLine", "[S]\nk=a\xC3\nj=w\n", "S", "j", "w"},
        ReadCase{"NulEndsLineContent", bytes("[S]\nk=ab\0cd\nj=w\n"), "S", "k", "ab"},
        ReadCase{"NulLineDoesNotHideNext", bytes("[S]\n\0k=v\nj=w\n"), "S", "j", "w"},
        ReadCase{"NulBeforeEqualsIsNoKey", bytes("[S]\nk\0=v\n"), "S", "k", kDefault},
        ReadCase{"LineWithoutEqualsIsNoKey", "[S]\nk\nj=w\n", "S", "k", kDefault},
        ReadCase{"LineWithoutEqualsDoesNotHideNext", "[S]\nrubbish\nj=w\n", "S", "j", "w"},
        ReadCase{"EmptyKeyNameIgnored", "[S]\n=v\n", "S", "", kDefault},
        ReadCase{"DuplicateKeyFirstWins", "[S]\nk=first\nK=second\n", "S", "k", "first"},
        ReadCase{"DuplicateSectionMerged", "[S]\nk=v\n[T]\n[s]\nj=w\nk=late\n", "S", "j", "w"},
        ReadCase{"DuplicateSectionFirstKeyWins", "[S]\nk=v\n[s]\nk=late\n", "S", "k", "v"},
        ReadCase{"SemicolonComment", "[S]\n;k=v\n", "S", "k", kDefault},
        ReadCase{"HashComment", "[S]\n#k=v\n", "S", "#k", kDefault},
        ReadCase{"KeysBeforeAnySectionIgnored", "k=v\n[S]\n", "S", "k", kDefault},
        ReadCase{"UnclosedSectionHeader", "[S\nk=v\n", "S", "k", "v"},
        ReadCase{"TextAfterSectionHeader", "[S] ; note\nk=v\n", "S", "k", "v"}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

// The text is what stands after "n=" in the file, blanks included, so a row tests trimming and
// number parsing together.
struct IntCase
{
    const char *text;
    int expected; // -777 = default
};

class IniInteger : public ::testing::TestWithParam<IntCase>
{
};

TEST_P(IniInteger, ParsesDecimalAndHexOrGivesDefault)
{
    const IntCase &c = GetParam();
    // The number goes through the whole reader, not a bare conversion: "  42  " becomes the line
    // "n=  42  " and must come back as 42.
    const IniFile ini = IniFile::fromBytes(QByteArray("[S]\nn=") + c.text + "\n");
    // The default -777 is the value of no valid row, so falling back cannot be mistaken for a
    // parsed 0 or -1.
    EXPECT_EQ(ini.readInteger(QStringLiteral("S"), QStringLiteral("n"), -777), c.expected) << c.text;
}

// Decimal must fit a signed 32-bit integer: 2147483647 passes, 2147483648 gives the default.
// Hexadecimal may use all 32 bits and is taken as a bit pattern, so $FFFFFFFF is -1 and 0x80000000
// is INT32_MIN, but 0x100000000 needs a 33rd bit and gives the default. A sign may stand before a
// hex prefix (-$10 is -16), and a leading zero does not mean octal. Text after the digits spoils
// the whole value: 12abc is not read as 12.
INSTANTIATE_TEST_SUITE_P(
    Forms, IniInteger,
    ::testing::Values(IntCase{"12", 12}, IntCase{"  42  ", 42}, IntCase{"0x1F", 31}, IntCase{"0X1f", 31},
                      IntCase{"$ff", 255}, IntCase{"-5", -5}, IntCase{"+7", 7}, IntCase{"0", 0},
                      IntCase{"007", 7}, IntCase{"2147483647", 2147483647}, IntCase{"-2147483648", INT32_MIN},
                      IntCase{"$FFFFFFFF", -1}, IntCase{"0x80000000", INT32_MIN}, IntCase{"-$10", -16},
                      IntCase{"2147483648", -777}, IntCase{"0x100000000", -777},
                      IntCase{"99999999999999999999", -777}, IntCase{"12abc", -777}, IntCase{"abc", -777},
                      IntCase{"", -777}, IntCase{"0x", -777}, IntCase{"$", -777}, IntCase{"-", -777},
                      IntCase{"1 2", -777}, IntCase{"0x1G", -777}, IntCase{"1.5", -777}));

TEST(IniValueLength, CutAt2047WithoutSplittingASurrogatePair)
{
    // Exactly at the limit, so an off-by-one in the cut would shorten this value.
    const QString exact(2047, u'a');
    const QString longer(5000, u'b');
    // A pair that would straddle the limit: 2046 characters then U+1F600 (two code units).
    const QString straddling = QString(2046, u'c') + QString::fromUtf8("😀") + QStringLiteral("tail");
    const IniFile ini = IniFile::fromBytes("[S]\nexact=" + exact.toUtf8() + "\nlonger=" + longer.toUtf8() +
                                           "\npair=" + straddling.toUtf8() + "\n");
    EXPECT_EQ(ini.readString(QStringLiteral("S"), QStringLiteral("exact")), exact);
    EXPECT_EQ(ini.readString(QStringLiteral("S"), QStringLiteral("longer")), QString(2047, u'b'));
    // The pair takes code units 2047 and 2048, so a cut at 2047 would keep its first half alone.
    // The whole pair is dropped and 2046 characters remain; "tail" does not move up into the free
    // place.
    EXPECT_EQ(ini.readString(QStringLiteral("S"), QStringLiteral("pair")), QString(2046, u'c'));
}

// [b] joins the earlier [B], and the list shows the spelling met first. Likewise X=4 repeats x and
// adds no entry, while z, new in the second block, comes after the keys of the first.
TEST(IniListing, SectionsAndKeysInFileOrderEachOnce)
{
    const IniFile ini = IniFile::fromBytes("[B]\nx=1\ny=2\n[A]\n[b]\nz=3\nX=4\n");
    EXPECT_EQ(ini.sections(), (QStringList{"B", "A"}));
    EXPECT_EQ(ini.keys(QStringLiteral("b")), (QStringList{"x", "y", "z"}));
    // A section without keys is still listed above; its key list is just empty.
    EXPECT_TRUE(ini.keys(QStringLiteral("A")).isEmpty());
}

// gtest builds a new fixture object for each test, so each one gets its own empty folder, removed
// with its content when the object is destroyed.
class IniFileOnDisk : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Only joins the names. Nothing is created, which is what the tests for missing files rely on.
    QString path(const char *name) const { return dir.filePath(QString::fromUtf8(name)); }
};

TEST_F(IniFileOnDisk, MissingAndUnreadableFilesReadAsEmptyAndAreToldApart)
{
    const IniFile missing(path("none.ini"));
    // Both kinds of failure read as empty, so status() is what lets a caller tell a file that is
    // not there from one that could not be read.
    EXPECT_EQ(missing.status(), IniFile::Status::Missing);
    EXPECT_EQ(missing.readString("S", "k", "d"), "d");

    // A folder in the file's place cannot be read, even by root.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.ini"));
    IniFile folder(path("folder.ini"));
    EXPECT_EQ(folder.status(), IniFile::Status::Unreadable);
    EXPECT_EQ(folder.readInteger("S", "k", 9), 9);
    // It is never overwritten.
    EXPECT_TRUE(folder.setString("S", "k", "v"));
    // The change is accepted in memory and the refusal comes at save(). Writing here would replace
    // content that was never read.
    EXPECT_FALSE(folder.save());
    EXPECT_TRUE(QFileInfo(path("folder.ini")).isDir());
}

TEST_F(IniFileOnDisk, OversizedFileIsUnreadable)
{
    QFile f(path("big.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // resize() sets the length without the test having to write that much data. The size is one
    // byte past the limit.
    ASSERT_TRUE(f.resize(IniFile::kMaxFileSize + 1));
    f.close();
    // The file must be closed before this, so that the reader finds the full length on disk.
    EXPECT_EQ(IniFile(path("big.ini")).status(), IniFile::Status::Unreadable);
}

// A FIFO in a configuration file's place reads as unreadable at once (a FIFO without a writer
// would block an open() for good), and is never written over.
TEST_F(IniFileOnDisk, AFifoInTheFilesPlaceIsUnreadableWithoutBlocking)
{
    const QString fifo = path("fifo.ini");
    // The trap takes encoded path names, and made() has to be checked first: without the FIFO the
    // test would only be reading a missing file.
    FifoTrap trap({QFile::encodeName(fifo).toStdString()});
    ASSERT_TRUE(trap.made());
    // Both variables start with the value that fails the checks below, so a body that did not run
    // to its end cannot pass.
    IniFile::Status status = IniFile::Status::Ok;
    bool saved = true;
    // The calls run under a time limit, since the failure looked for is a hang, which an ordinary
    // expectation would never get to report.
    EXPECT_TRUE(trap.ReturnsWithin([&] {
        IniFile ini(fifo);
        status = ini.status();
        ini.setString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
        saved = ini.save();
        // The one-shot reader is tried as well. Its result does not matter here, only that it
        // returns.
        IniReadString(fifo, QStringLiteral("S"), QStringLiteral("k"));
    }));
    EXPECT_EQ(status, IniFile::Status::Unreadable);
    EXPECT_FALSE(saved);
    struct stat st;
    // lstat() looks at the entry without opening it, so the check itself cannot block. S_ISFIFO
    // shows that save() put no regular file in its place.
    EXPECT_TRUE(::lstat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
}

// Reading takes memory for what the file holds, not for the largest file the reader accepts
// (every consent file, profile list and language file is read): in a child process whose address
// space has room for far less than that limit, small files still read, again and again.
TEST_F(IniFileOnDisk, ASmallFileReadsWithMemoryForWhatItHolds)
{
    const QString file = path("small.ini");
    writeFile(file, "[S]\nk=v\n");
    // Output still held in stdio buffers would be copied into the child by fork(), so it is
    // written out first.
    std::fflush(nullptr);
    // The limit belongs to a process, and a lowered hard limit cannot be raised again without
    // privilege. Setting it in a child leaves the remaining tests of this program unaffected.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves by _exit() on every path. A normal return would run the fixture's
    // destructor and delete the folder the parent still uses, then go on with the other tests. Its
    // exit codes are 0 for success, 1 for a wrong read and 2 when the limit could not be set up.
    if (child == 0) {
        // The address space in use now, and room for a quarter of the limit more.
        long pages = 0;
        // The first number in statm is the total size of the address space, counted in pages.
        if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        // Without a usable size the limit would mean nothing, so the child reports a failed setup,
        // not a failed read.
        if (pages <= 0)
            ::_exit(2);
        // With 50000 pages of 4096 bytes, for example, 204800000 bytes are in use, and a quarter
        // of kMaxFileSize is added. One buffer of the full kMaxFileSize would need four times that
        // extra room.
        const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                            static_cast<rlim_t>(IniFile::kMaxFileSize / 4);
        // RLIMIT_AS counts address space, so even memory that is reserved and never touched runs
        // into it.
        const rlimit limit{room, room};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(2);
        bool ok = true;
        // Every round builds a new IniFile, so a reader that kept memory from one file to the next
        // would use up the room. The loop stops at the first wrong answer.
        for (int i = 0; i < 20 && ok; ++i)
            ok = IniFile(file).readString(QStringLiteral("S"), QStringLiteral("k")) == QLatin1String("v");
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t done = 0;
    // With WNOHANG, waitpid() returns 0 while the child still runs, so this polls every 10 ms and
    // gives up after 60 seconds. The steady clock keeps the deadline right if the system time is
    // changed.
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Still running at the deadline: the child is killed and then waited for, so that no zombie
    // process stays behind.
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the reading child did not end";
    }
    // The exit code means something only after a normal exit, so this must come before the
    // WEXITSTATUS checks. A failed allocation that nobody catches ends the child by a signal and
    // shows up here.
    ASSERT_TRUE(WIFEXITED(status)) << "the reading child ended by signal " << WTERMSIG(status)
                                   << " (out of memory)";
    // Code 2 is told apart because it means the test could not be set up and says nothing about
    // the reader.
    EXPECT_NE(WEXITSTATUS(status), 2) << "the child could not set its limit";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a small file did not read within the limit";
}

// The whole file before and after one write. The two are compared byte by byte, so a row also
// fixes line ends, comments and the byte order mark.
struct WriteCase
{
    const char *name;
    QByteArray before;
    const char *section;
    const char *key;
    const char *value;
    QByteArray after;
};

class IniWrite : public ::testing::TestWithParam<WriteCase>
{
};

TEST_P(IniWrite, ChangesOnlyWhatIsWritten)
{
    const WriteCase &c = GetParam();
    // Decoded so that a leading U+FEFF stays text (QString::fromUtf8 would drop it).
    const auto text = [](const char *utf8) {
        return QString(
            QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom).decode(utf8));
    };
    IniFile ini = IniFile::fromBytes(c.before);
    ASSERT_TRUE(ini.setString(text(c.section), text(c.key), text(c.value)));
    // Compares raw bytes, not decoded text: invalid bytes on untouched lines must come out as they
    // went in, not as replacement characters.
    EXPECT_EQ(ini.toBytes(), c.after);
    // Parses the written bytes again. This shows that the quotes added on writing are the ones the
    // reader takes off, so the caller gets the same value back.
    EXPECT_EQ(IniFile::fromBytes(ini.toBytes()).readString(text(c.section), text(c.key)), text(c.value));
}

// A replaced value keeps the key's spelling in the file: the row writes K but k=new results. A new
// key goes right after the last key of its section, before the blank line and the comment that
// lead to [T]. Added lines use the file's own line end, and a last line without one is ended
// first, or [T] would be glued to k=1. A value with outer quotes is wrapped once more, giving
// \"\"v\"\", because the reader strips one pair and must be left with \"v\".
INSTANTIATE_TEST_SUITE_P(
    Preserving, IniWrite,
    ::testing::Values(
        WriteCase{"ReplaceInPlaceKeepsComments", "; head\r\n[S]\r\n; note\r\nk=old\r\nj=1\r\n", "s", "K",
                  "new", "; head\r\n[S]\r\n; note\r\nk=new\r\nj=1\r\n"},
        WriteCase{"NewKeyAfterLastKeyOfSection", "[S]\nk=1\n\n; c\n[T]\nx=2\n", "S", "n", "v",
                  "[S]\nk=1\nn=v\n\n; c\n[T]\nx=2\n"},
        WriteCase{"NewKeyInEmptySection", "[S]\n[T]\n", "S", "n", "v", "[S]\nn=v\n[T]\n"},
        WriteCase{"NewSectionAtEnd", "[S]\r\nk=1\r\n", "T", "n", "v", "[S]\r\nk=1\r\n[T]\r\nn=v\r\n"},
        WriteCase{"NoFinalNewline", "[S]\nk=1", "T", "n", "v", "[S]\nk=1\n[T]\nn=v\n"},
        WriteCase{"NewFile", "", "S", "k", "v", "[S]\nk=v\n"},
        WriteCase{"InvalidBytesElsewhereKept", "[S]\nbad=\xFF\xFE\nk=1\n", "S", "k", "2",
                  "[S]\nbad=\xFF\xFE\nk=2\n"},
        WriteCase{"BomKept", "\xEF\xBB\xBF[S]\nk=1\n", "S", "k", "\xE4\xB8\xAD",
                  "\xEF\xBB\xBF[S]\nk=\xE4\xB8\xAD\n"},
        WriteCase{"MarkAtLineStartIsPartOfTheKey", "[S]\n\xEF\xBB\xBFk=1\n", "S", "\xEF\xBB\xBFk", "2",
                  "[S]\n\xEF\xBB\xBFk=2\n"},
        WriteCase{"DuplicateKeyWritesFirst", "[S]\nk=1\nk=2\n", "S", "k", "3", "[S]\nk=3\nk=2\n"},
        WriteCase{"OuterBlanksQuoted", "[S]\n", "S", "k", "  v ", "[S]\nk=\"  v \"\n"},
        WriteCase{"OuterQuotesQuoted", "[S]\n", "S", "k", "\"v\"", "[S]\nk=\"\"v\"\"\n"}),
    [](const ::testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.name); });

TEST(IniWriteEncoding, Utf16FileStaysUtf16)
{
    IniFile ini = IniFile::fromBytes(utf16le(QStringLiteral("[S]\r\nk=1\r\n")));
    ASSERT_TRUE(ini.setString("S", "k", QString::fromUtf8("二")));
    // The expected bytes include the mark and the CR LF ends, so both have to survive the change
    // along with the encoding.
    EXPECT_EQ(ini.toBytes(), utf16le(QString::fromUtf8("[S]\r\nk=二\r\n")));
}

// The texts are QString, not const char *, so that a value can be a single NUL character, which a
// C string would show as empty.
struct RefusedCase
{
    const char *name;
    QString section;
    QString key;
    QString value;
};

class IniRefused : public ::testing::TestWithParam<RefusedCase>
{
};

TEST_P(IniRefused, NamesAndValuesThatWouldChangeTheStructure)
{
    const QByteArray before = "[S]\nk=1\n";
    IniFile ini = IniFile::fromBytes(before);
    EXPECT_FALSE(ini.setString(GetParam().section, GetParam().key, GetParam().value));
    // A refusal must leave the object as it was. Otherwise a later save() would write a half-made
    // change.
    EXPECT_EQ(ini.toBytes(), before);
}

// Written as it is, the first value would end its line, open a section [T] and set k there. The
// key ";k" would come back as a comment and "[k" as a section header; "a=b" would be split at its
// equals sign into key a and value "b=v". The key " " is empty once its blanks are trimmed. The
// section "S]x" would be closed at the first bracket.
INSTANTIATE_TEST_SUITE_P(
    Injection, IniRefused,
    ::testing::Values(
        RefusedCase{"NewlineInValue", "S", "k", "x\n[T]\nk=2"}, RefusedCase{"CrInValue", "S", "k", "x\ry"},
        RefusedCase{"NulInValue", "S", "k", QString(QChar(0))}, RefusedCase{"EqualsInKey", "S", "a=b", "v"},
        RefusedCase{"NewlineInKey", "S", "a\nb", "v"}, RefusedCase{"EmptyKey", "S", " ", "v"},
        RefusedCase{"CommentKey", "S", ";k", "v"}, RefusedCase{"BracketKey", "S", "[k", "v"},
        RefusedCase{"BracketInSection", "S]x", "k", "v"}, RefusedCase{"EmptySection", "", "k", "v"},
        RefusedCase{"NewlineInSection", "S\n", "k", "v"}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

TEST_F(IniFileOnDisk, SaveReplacesTheFileByRenameAndLeavesNoTemporaryFile)
{
    const QString p = path("a.ini");
    writeFile(p, "; keep me\n[S]\nk=1\n");
    struct stat before = {};
    // Keeps the inode number from before the save. The old file exists until the rename, so a file
    // written beside it cannot have the same number.
    ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &before), 0);

    IniFile ini(p);
    ASSERT_TRUE(ini.setString("S", "k", "2"));
    ASSERT_TRUE(ini.save());

    struct stat after = {};
    ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &after), 0);
    // A new inode: the content was written elsewhere and renamed over, never rewritten in place.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(readFile(p), QByteArray("; keep me\n[S]\nk=2\n"));
    // Hidden files are listed too, so a left-over temporary file whose name starts with a dot
    // would also be found.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.ini"});
}

// Target present or absent, beside the link or in another folder: the four combinations are all
// run.
struct LinkCase
{
    const char *name;
    bool targetExists;
    bool targetInOtherFolder;
};

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface. TestWithParam would bring in a second Test base.
class IniSaveOverLink : public IniFileOnDisk, public ::testing::WithParamInterface<LinkCase>
{
};

// A symbolic link in the file's place (planted, or left dangling) is never written through: the
// file it points at keeps its content or stays absent, and the link stays as it was.
TEST_P(IniSaveOverLink, NeverWritesThroughTheLink)
{
    // Made for all the cases, so a dangling link into this folder lacks only the file: a save that
    // followed the link could create it.
    ASSERT_TRUE(QDir(dir.path()).mkdir("elsewhere"));
    const QString target = GetParam().targetInOtherFolder ? path("elsewhere/victim") : path("victim");
    if (GetParam().targetExists)
        writeFile(target, "precious\n");
    const QString link = path("Consent.ini");
    // A symbolic link can be made to a name that does not exist, which gives the two dangling
    // cases.
    ASSERT_TRUE(QFile::link(target, link));

    IniFile ini(link);
    ASSERT_TRUE(ini.setInteger("RootConsent", "AB12", 0));
    EXPECT_FALSE(ini.save());
    // The one-shot writer must refuse as well, for it is a second way to the same file.
    EXPECT_FALSE(IniWriteString(link, "RootConsent", "AB12", "0"));

    // The link itself is checked too: a rename over it would spare the target but replace the link
    // by a regular file.
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
    if (GetParam().targetExists)
        EXPECT_EQ(readFile(target), QByteArray("precious\n"));
    else
        EXPECT_FALSE(QFileInfo::exists(target));
    // No temporary file is left beside the link.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              GetParam().targetExists && !GetParam().targetInOtherFolder
                  ? QStringList({"Consent.ini", "victim"})
                  : QStringList{"Consent.ini"});
}

INSTANTIATE_TEST_SUITE_P(
    Links, IniSaveOverLink,
    ::testing::Values(LinkCase{"ToAFileBeside", true, false}, LinkCase{"ToAFileElsewhere", true, true},
                      LinkCase{"DanglingBeside", false, false}, LinkCase{"DanglingElsewhere", false, true}),
    [](const ::testing::TestParamInfo<LinkCase> &info) { return std::string(info.param.name); });

TEST_F(IniFileOnDisk, SaveKeepsTheFilesPermissions)
{
    const QString p = path("mode.ini");
    writeFile(p, "[S]\nk=1\n");
    // The mode is set outright, so the result does not hang on the umask. A new file under the
    // common umask 022 would get 0644, and the check below would then notice lost permissions.
    ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0640), 0);
    ASSERT_TRUE(IniWriteString(p, "S", "k", "2"));
    struct stat st = {};
    ASSERT_EQ(::lstat(QFile::encodeName(p).constData(), &st), 0);
    // The mask 07777 takes away the file type bits that st_mode also carries and keeps the
    // permission and special bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(p), QByteArray("[S]\nk=2\n"));
}

TEST_F(IniFileOnDisk, FailedSaveLeavesNothingBehind)
{
    IniFile ini(path("no/such/folder/a.ini"));
    ASSERT_TRUE(ini.setString("S", "k", "v"));
    EXPECT_FALSE(ini.save());
    // Looks at the topmost missing folder: save() must not have begun to create the path on its
    // way to failing.
    EXPECT_FALSE(QFileInfo::exists(path("no")));
    EXPECT_FALSE(IniFile().save()); // no path at all
}

TEST_F(IniFileOnDisk, OneShotHelpers)
{
    const QString p = path("b.ini");
    EXPECT_TRUE(IniWriteString(p, "Sec", "Key", "0x10"));
    // The second call reads the file again and has to keep what the first one wrote. The read of
    // "KEY" below depends on it.
    EXPECT_TRUE(IniWriteString(p, "Sec", "Other", "text"));
    // The text 0x10 is stored as it is and becomes 16 only when read as an integer. The names are
    // given in another case on purpose.
    EXPECT_EQ(IniReadInteger(p, "SEC", "KEY", 0), 16);
    EXPECT_EQ(IniReadString(p, "sec", "other"), "text");
    EXPECT_EQ(IniReadString(p, "sec", "none", "d"), "d");
}

} // namespace
