// Commands between real processes through tokenctl and the helper's receiver.
#include "Commands.h"
#include "InstanceNames.h"
#include "ProcessHelpers.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int RunTokenctl(const QStringList &args, const std::function<void()> &childSetup = {},
                const QString &program = QStringLiteral(TOKENCTL))
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    if (childSetup)
        p.setChildProcessModifier(childSetup);
    p.start(program, args);
    // Wait while the event loop runs: the receiver may live in this process.
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 20000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

struct CommandCase
{
    const char *mode;
    const char *text;
    const char *line;
};

class CommandMatchTest : public ::testing::TestWithParam<CommandCase>
{
};

TEST_P(CommandMatchTest, ReceiverComparesByItsRule)
{
    const CommandCase &c = GetParam();
    const QString cls = QStringLiteral("TestClass");
    auto receiver = StartHelper({QStringLiteral("receive"), cls, QString::fromLatin1(c.mode)});
    ASSERT_EQ(NextLine(*receiver), QStringLiteral("ready"));
    EXPECT_EQ(RunTokenctl({QStringLiteral("send"), cls, QString::fromUtf8(c.text)}), 0);
    // The sender returned only after the receiver handled the text: the line is there.
    EXPECT_EQ(NextLine(*receiver, 1000), QString::fromUtf8(c.line));
    Stop(*receiver);
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandMatchTest,
                         ::testing::Values(CommandCase{"exact", "CLOSE", "cmd:CLOSE"},
                                           CommandCase{"exact", "close", "ignored:close"},
                                           CommandCase{"exact", "LoadCert", "cmd:LoadCert"},
                                           CommandCase{"exact", "LOADCERT", "ignored:LOADCERT"},
                                           CommandCase{"lower", "update", "cmd:Update"},
                                           CommandCase{"lower", "REGCERT", "cmd:RegCert"},
                                           CommandCase{"lower", "Update", "cmd:Update"},
                                           CommandCase{"lower", "Schlüssel 钥匙 🔑", "other:Schlüssel 钥匙 🔑"},
                                           CommandCase{"lower", "", "other:"}));

TEST(CommandTest, MissingReceiverIsDroppedSilently)
{
    EXPECT_EQ(RunTokenctl({QStringLiteral("send"), QStringLiteral("NoSuchClass"), QStringLiteral("x")}), 1);
    EXPECT_EQ(SendCommand(kCommandClose, kManagerClassName), TCommandResult::NoReceiver);
    // A receiver that was killed leaves its socket file; that is no receiver either.
    auto receiver = StartHelper({QStringLiteral("receive"), kManagerClassName, QStringLiteral("exact")});
    ASSERT_EQ(NextLine(*receiver), QStringLiteral("ready"));
    Stop(*receiver);
    EXPECT_EQ(SendCommand(kCommandClose, kManagerClassName), TCommandResult::NoReceiver);
    // ... and a new receiver takes the name over.
    receiver = StartHelper({QStringLiteral("receive"), kManagerClassName, QStringLiteral("exact")});
    ASSERT_EQ(NextLine(*receiver), QStringLiteral("ready"));
    EXPECT_EQ(RunTokenctl({QStringLiteral("send"), kManagerClassName, kCommandClose}), 0);
    EXPECT_EQ(NextLine(*receiver, 1000), QStringLiteral("cmd:CLOSE"));
    Stop(*receiver);
}

TEST(CommandTest, ClassNamesThatAreNoPlainNameAreRefused)
{
    EXPECT_EQ(RunTokenctl({QStringLiteral("send"), QStringLiteral("../x"), QStringLiteral("x")}), 2);
    EXPECT_EQ(RunTokenctl({QStringLiteral("send"), QString(32, QLatin1Char('a')), QStringLiteral("x")}), 2);
    EXPECT_EQ(RunTokenctl({QStringLiteral("send"), QStringLiteral("a")}), 2);
    EXPECT_TRUE(IsValidClassName(QString(31, QLatin1Char('a'))));
}

TEST(CommandTest, InProcessReceiverDispatchesAndHangingReceiverTimesOut)
{
    TCommandReceiver receiver(QStringLiteral("InProc"), TCommandMatch::LowerCase);
    ASSERT_TRUE(receiver.Listen());
    QStringList got;
    receiver.On(kCommandRegCert, [&] { got << QStringLiteral("regcert"); });
    receiver.OnOther([&](const QString &t) { got << t; });
    EXPECT_EQ(RunTokenctl({QStringLiteral("send"), QStringLiteral("InProc"), QStringLiteral("RegCERT")}), 0);
    EXPECT_EQ(got, QStringList{QStringLiteral("regcert")});

    // "CLOSE" ends the window that owns the receiver, inside the handler: still acknowledged.
    auto *closing = new TCommandReceiver(QStringLiteral("Closing"), TCommandMatch::Exact);
    ASSERT_TRUE(closing->Listen());
    closing->On(kCommandClose, [&closing] {
        delete closing;
        closing = nullptr;
    });
    EXPECT_EQ(RunTokenctl({QStringLiteral("send"), QStringLiteral("Closing"), kCommandClose}), 0);
    EXPECT_EQ(closing, nullptr);
    EXPECT_EQ(RunTokenctl({QStringLiteral("send"), QStringLiteral("Closing"), kCommandClose}), 1);

    // A receiver that accepts but never answers (a hung program) costs the sender its timeout only.
    QLocalServer hung;
    const QString path = QStringLiteral("%1/tokendesk/Hung.cmd").arg(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    ASSERT_TRUE(hung.listen(path));
    EXPECT_EQ(SendCommand(QStringLiteral("x"), QStringLiteral("Hung"), 300),
              TCommandResult::NoAcknowledgement);
}

// Another user cannot reach the commands: the folder is private, and even with the folder
// opened up the receiver refuses a peer of another user.
TEST(CommandTest, OtherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    auto receiver = StartHelper({QStringLiteral("receive"), kMonitorClassName, QStringLiteral("lower")});
    ASSERT_EQ(NextLine(*receiver), QStringLiteral("ready"));
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/tokendesk");
    const QString socketPath = folder + QLatin1Char('/') + kMonitorClassName + QStringLiteral(".cmd");

    // 1. As another user, with the same runtime folder: tokenctl finds no receiver.
    const auto asNobody = [] {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(99);
    };
    const QByteArray testRoot = qgetenv("TOKEN_TEST_ROOT");
    chmod(testRoot.constData(), 0711); // let the other user walk down to the folder
    chmod(qEnvironmentVariable("XDG_RUNTIME_DIR").toLocal8Bit().constData(), 0711);
    // The build folder may lie where the other user cannot enter (a clone in a private temporary
    // folder): that user runs a copy of tokenctl placed in the test's own folder.
    const QString binFolder = QString::fromLocal8Bit(testRoot) + QStringLiteral("/other-user-bin");
    const QString sender = binFolder + QStringLiteral("/tokenctl");
    ASSERT_TRUE(QDir().mkpath(binFolder));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TOKENCTL), sender));
    chmod(binFolder.toLocal8Bit().constData(), 0755);
    chmod(sender.toLocal8Bit().constData(), 0755);
    const QByteArray senderPath = sender.toLocal8Bit();
    const pid_t probe = fork();
    if (probe == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(99);
        _exit(access(senderPath.constData(), X_OK) == 0 ? 0 : 1);
    }
    int probeStatus = 0;
    waitpid(probe, &probeStatus, 0);
    if (!WIFEXITED(probeStatus) || WEXITSTATUS(probeStatus) != 0) {
        chmod(testRoot.constData(), 0700);
        chmod(qEnvironmentVariable("XDG_RUNTIME_DIR").toLocal8Bit().constData(), 0700);
        GTEST_SKIP()
            << "user nobody cannot run " << senderPath.constData()
            << ": the test folder lies in a folder that user cannot enter (set TMPDIR to one it can)";
    }
    EXPECT_EQ(
        RunTokenctl({QStringLiteral("send"), kMonitorClassName, QStringLiteral("RegCert")}, asNobody, sender),
        1);

    // 2. Folder and socket opened to everyone: the receiver still refuses the peer.
    chmod(folder.toLocal8Bit().constData(), 0711);
    chmod(socketPath.toLocal8Bit().constData(), 0777);
    const QByteArray path = socketPath.toLocal8Bit();
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(99);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            _exit(10); // could not connect at all
        // "RegCert" framed: 16 bytes of UTF-16LE with the terminating zero.
        const char frame[] = "\x10\0\0\0R\0e\0g\0C\0e\0r\0t\0\0\0";
        if (send(fd, frame, sizeof frame - 1, MSG_NOSIGNAL) < 0)
            _exit(11); // the receiver already dropped the connection
        char ack = 0;
        alarm(5);
        _exit(read(fd, &ack, 1) == 1 ? 0 : 12); // 0 would mean it was handled
    }
    int status = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 10000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(WEXITSTATUS(status) == 11 || WEXITSTATUS(status) == 12)
        << "exit " << WEXITSTATUS(status) << ": the peer of another user must be connected, then refused";
    chmod(folder.toLocal8Bit().constData(), 0700);
    chmod(qEnvironmentVariable("XDG_RUNTIME_DIR").toLocal8Bit().constData(), 0700);
    chmod(testRoot.constData(), 0700);

    // The receiver saw nothing of it, and still serves its own user.
    EXPECT_EQ(RunTokenctl({QStringLiteral("send"), kMonitorClassName, QStringLiteral("hello")}), 0);
    EXPECT_EQ(NextLine(*receiver, 1000), QStringLiteral("other:hello"));
    Stop(*receiver);
}

} // namespace
