// Opening a file whose path a user controls: only a regular file is read or written, a FIFO or
// device in its place is refused at once, and reading takes what the file holds.
#include "RegularFile.h"

#include "FifoTrap.h"

#include <QTemporaryDir>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using files::FileFault;

namespace {

// Each test gets its own temporary folder, which QTemporaryDir removes with its contents when the
// fixture is destroyed. SetUp stores the folder's path in base, and write() and the tests build
// their paths from it, so names such as "target" can recur between tests without clashing.
class RegularFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        base = tmp.path().toStdString();
    }
    std::string write(const std::string &name, const std::string &bytes) const
    {
        const std::string path = base + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed back.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    QTemporaryDir tmp;
    std::string base;
};

TEST_F(RegularFileTest, ReadsWhatARegularFileHoldsUpToTheLimit)
{
    struct Case
    {
        const char *name;
        std::string content;
        std::size_t limit;
        FileFault fault;
    };
    // The limit is inclusive: 100 bytes with a limit of 100 pass, 101 give TooLarge. The binary
    // case passes its length, 6, because a plain C string would end at the NUL after "a".
    const Case cases[] = {
        {"text", "[Section]\nKey=Value\n", 1024, FileFault::None},
        {"empty", "", 1024, FileFault::None},
        {"exactly the limit", std::string(100, 'x'), 100, FileFault::None},
        {"one byte over", std::string(101, 'x'), 100, FileFault::TooLarge},
        {"binary", std::string("a\0b\r\n\xff", 6), 16, FileFault::None},
    };
    for (const Case &c : cases) {
        const std::string path = write(c.name, c.content);
        // Starting from old text shows that the call replaces out, and leaves it empty when the
        // file is too large.
        std::string out = "stale";
        EXPECT_EQ(files::ReadRegularFile(path, c.limit, out), c.fault) << c.name;
        EXPECT_EQ(out, c.fault == FileFault::None ? c.content : std::string()) << c.name;
    }
    // Through a symbolic link: the file it names.
    const std::string target = write("target", "linked");
    ASSERT_EQ(::symlink(target.c_str(), (base + "/link").c_str()), 0);
    std::string out;
    EXPECT_EQ(files::ReadRegularFile(base + "/link", 64, out), FileFault::None);
    EXPECT_EQ(out, "linked");
}

TEST_F(RegularFileTest, AnythingButARegularFileIsRefusedWithoutBlocking)
{
    const std::string fifo = base + "/fifo";
    FifoTrap trap({fifo});
    ASSERT_TRUE(trap.made());
    std::string out;
    FileFault read = FileFault::None, append = FileFault::None;
    // Opening a FIFO normally waits until the other end is opened too, so both the read and the
    // append run under the trap's time check.
    EXPECT_TRUE(trap.ReturnsWithin([&] {
        read = files::ReadRegularFile(fifo, 1024, out);
        const int fd = files::OpenRegularFile(fifo.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600, &append);
        if (fd >= 0)
            ::close(fd);
    }));
    EXPECT_EQ(read, FileFault::NotRegular);
    EXPECT_EQ(append, FileFault::NotRegular);

    EXPECT_EQ(files::ReadRegularFile(base, 1024, out), FileFault::NotRegular) << "a folder";
    EXPECT_EQ(files::ReadRegularFile("/dev/null", 1024, out), FileFault::NotRegular) << "a device";
    EXPECT_EQ(files::ReadRegularFile(base + "/missing", 1024, out), FileFault::Missing);
    // A missing parent folder counts as Missing too, just like a missing file.
    EXPECT_EQ(files::ReadRegularFile(base + "/missing/below", 1024, out), FileFault::Missing);

    EXPECT_TRUE(files::IsRegularOrMissing(base + "/missing"));
    EXPECT_TRUE(files::IsRegularOrMissing(write("plain", "x")));
    EXPECT_FALSE(files::IsRegularOrMissing(fifo));
    EXPECT_FALSE(files::IsRegularOrMissing(base));
}

TEST_F(RegularFileTest, OpensForWritingOnlyARegularFileAndNeverThroughALinkWhenAsked)
{
    const std::string path = base + "/log.txt";
    struct stat st;
    int fd =
        files::OpenRegularFile(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600, nullptr, &st);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // 0600 has no group or other bits, so a common umask such as 022 leaves it unchanged.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The flags passed above lack O_CLOEXEC, so OpenRegularFile itself has to see to it.
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ::close(fd);

    const std::string target = write("target", "keep");
    ASSERT_EQ(::symlink(target.c_str(), (base + "/planted").c_str()), 0);
    FileFault fault = FileFault::None;
    // The link's target is a regular file, but O_NOFOLLOW makes the open itself fail, hence Failed
    // and not NotRegular.
    fd = files::OpenRegularFile((base + "/planted").c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW, 0600, &fault);
    EXPECT_LT(fd, 0);
    EXPECT_EQ(fault, FileFault::Failed);
}

} // namespace
