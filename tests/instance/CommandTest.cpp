// Commands between real processes through tokenctl and the helper's receiver.
#include "ChannelServer.h"
#include "Commands.h"
#include "InstanceNames.h"
#include "ProcessHelpers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs tokenctl (or a copy of it); its standard error goes into *errors when given, else to this
// process's.
int RunTokenctl(const QStringList &args, const std::function<void()> &childSetup = {},
                QByteArray *errors = nullptr, const QString &program = QStringLiteral(TOKENCTL))
{
    QProcess p;
    p.setProcessChannelMode(errors ? QProcess::ForwardedOutputChannel : QProcess::ForwardedChannels);
    if (childSetup)
        p.setChildProcessModifier(childSetup);
    p.start(program, args);
    // Wait while the event loop runs: the receiver may live in this process.
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 20000))
        return -1;
    if (errors)
        *errors = p.readAllStandardError();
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

struct TextLengthCase
{
    const char *name;
    qsizetype length;
    int exitCode;
    const char *error; // expected in standard error; empty for none
};

void PrintTo(const TextLengthCase &c, std::ostream *os)
{
    *os << c.name;
}

class TokenctlTextLengthTest : public ::testing::TestWithParam<TextLengthCase>
{
};

// A text longer than one frame holds is refused before connecting, with its own message and
// the usage exit status; the receiver sees nothing of it.
TEST_P(TokenctlTextLengthTest, TooLongIsRefusedBeforeSending)
{
    const TextLengthCase &c = GetParam();
    TCommandReceiver receiver(QStringLiteral("Lengths"), TCommandMatch::LowerCase);
    ASSERT_TRUE(receiver.Listen());
    QStringList got;
    receiver.OnOther([&](const QString &t) { got << t; });
    const QString text(c.length, QLatin1Char('a'));
    QByteArray errors;
    EXPECT_EQ(RunTokenctl({QStringLiteral("send"), QStringLiteral("Lengths"), text}, {}, &errors),
              c.exitCode);
    EXPECT_TRUE(errors.contains(c.error)) << errors.constData();
    EXPECT_EQ(got, c.exitCode == 0 ? QStringList{text} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, TokenctlTextLengthTest,
    ::testing::Values(TextLengthCase{"Longest", kMaxCommandText, 0, ""},
                      TextLengthCase{"OneTooMany", kMaxCommandText + 1, 2, "too long for one command"},
                      TextLengthCase{"FarTooLong", 100000, 2, "too long for one command"}),
    [](const auto &info) { return std::string(info.param.name); });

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

// Open sockets of a process, from its descriptor folder.
int SocketsOf(qint64 pid)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    int count = 0;
    for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot))
        count += fd.symLinkTarget().contains(QLatin1String("socket:")) ? 1 : 0;
    return count;
}

// Opens up to count connections to the socket at path at once, retrying while the listen queue
// is full, for at most a few seconds. The caller closes them.
std::vector<int> Connect(const QString &path, int count)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::strncpy(addr.sun_path, native.constData(), sizeof addr.sun_path - 1);
    std::vector<int> fds;
    QDeadlineTimer deadline(3000);
    while (static_cast<int>(fds.size()) < count && !deadline.hasExpired()) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
            fds.push_back(fd);
            continue;
        }
        close(fd);
        if (errno != EAGAIN)
            break;       // nothing listens any more
        QTest::qWait(2); // the queue is full: let the receiver take some
    }
    return fds;
}

struct BurstCase
{
    const char *name;
    rlim_t freeDescriptors; // descriptors the receiver may open beyond those it inherits; 0: no limit
    int connections;
};

void PrintTo(const BurstCase &c, std::ostream *os)
{
    *os << c.name;
}

class ConnectionBurstTest : public ::testing::TestWithParam<BurstCase>
{
};

// Many connections at once, more than the receiver may hold or has descriptors for: the
// receiver keeps listening, holds no more than its cap, keeps its socket file, and a command
// sent afterwards is handled.
TEST_P(ConnectionBurstTest, ReceiverSurvivesAndStillServes)
{
    const BurstCase &c = GetParam();
    const QString cls = QStringLiteral("Burst");
    const rlim_t limit = c.freeDescriptors;
    auto receiver = StartHelper({QStringLiteral("receive"), cls, QStringLiteral("lower")}, [limit] {
        if (limit == 0)
            return;
        // The child inherits this process's descriptors: leave exactly `limit` numbers free.
        rlim_t free = 0;
        rlim_t end = 0;
        while (free < limit)
            free += fcntl(static_cast<int>(end++), F_GETFD) == -1 ? 1 : 0;
        const rlimit files{end, end};
        if (setrlimit(RLIMIT_NOFILE, &files) != 0)
            _exit(98);
    });
    ASSERT_EQ(NextLine(*receiver), QStringLiteral("ready"));
    const QString path =
        QStringLiteral("%1/tokendesk/%2.cmd").arg(qEnvironmentVariable("XDG_RUNTIME_DIR"), cls);
    const int before = SocketsOf(receiver->processId());

    std::vector<int> burst = Connect(path, c.connections);
    EXPECT_GE(static_cast<int>(burst.size()), std::min(c.connections, TChannelServer::kMaxConnections));
    // Never more connections held than the cap. Connect kept connecting until the listen queue
    // refused more (or all were in): by then a receiver without the cap would already hold all
    // but a queue's worth of them, more than the cap.
    EXPECT_LE(SocketsOf(receiver->processId()), before + TChannelServer::kMaxConnections);
    EXPECT_TRUE(QFileInfo::exists(path)) << "the socket file stays";
    for (int fd : burst)
        close(fd);

    EXPECT_EQ(RunTokenctl({QStringLiteral("send"), cls, QStringLiteral("after the burst")}), 0);
    EXPECT_EQ(NextLine(*receiver, 1000), QStringLiteral("other:after the burst"));
    EXPECT_EQ(receiver->state(), QProcess::Running);
    Stop(*receiver);
}

INSTANTIATE_TEST_SUITE_P(Bursts, ConnectionBurstTest,
                         ::testing::Values(BurstCase{"OutOfDescriptors", 24, 120},
                                           BurstCase{"AboveTheCap", 0,
                                                     TChannelServer::kMaxConnections + 100}),
                         [](const auto &info) { return std::string(info.param.name); });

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
    EXPECT_EQ(RunTokenctl({QStringLiteral("send"), kMonitorClassName, QStringLiteral("RegCert")}, asNobody,
                          nullptr, sender),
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
