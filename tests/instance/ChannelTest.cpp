// The channel's wire form, the receiver's handling of malformed messages, and the private
// folder checks.
#include "ChannelClient.h"
#include "ChannelFrame.h"
#include "ChannelServer.h"
#include "RuntimeFolder.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(static_cast<char>(v));
    return b;
}

TEST(ChannelFrameTest, EncodesUtf16LeWithTerminatingZero)
{
    // "Ab" plus the zero: 6 bytes, counted in the little-endian prefix.
    EXPECT_EQ(EncodeFrame(QStringLiteral("Ab")), Bytes({6, 0, 0, 0, 'A', 0, 'b', 0, 0, 0}));
    EXPECT_EQ(EncodeFrame(QString()), Bytes({2, 0, 0, 0, 0, 0}));
    const QString text = QStringLiteral("钥匙 🔑");
    EXPECT_EQ(DecodePayload(EncodeFrame(text).mid(4)), text);
}

struct PayloadCase
{
    const char *name;
    QByteArray payload;
    std::optional<QString> text;
};

class DecodePayloadTest : public ::testing::TestWithParam<PayloadCase>
{
};

TEST_P(DecodePayloadTest, AcceptsOnlyTerminatedValidUtf16)
{
    EXPECT_EQ(DecodePayload(GetParam().payload), GetParam().text) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, DecodePayloadTest,
    ::testing::Values(PayloadCase{"plain", Bytes({'O', 0, 'K', 0, 0, 0}), QStringLiteral("OK")},
                      PayloadCase{"read up to the first zero", Bytes({'A', 0, 0, 0, 'B', 0, 0, 0}),
                                  QStringLiteral("A")},
                      PayloadCase{"empty", QByteArray(), std::nullopt},
                      PayloadCase{"odd length", Bytes({'A', 0, 0}), std::nullopt},
                      PayloadCase{"no terminating zero", Bytes({'A', 0, 'B', 0}), std::nullopt},
                      PayloadCase{"lone high surrogate", Bytes({0x3D, 0xD8, 0, 0}), std::nullopt},
                      PayloadCase{"lone low surrogate", Bytes({0x11, 0xDD, 'A', 0, 0, 0}), std::nullopt},
                      PayloadCase{"reversed pair", Bytes({0x11, 0xDD, 0x3D, 0xD8, 0, 0}), std::nullopt},
                      PayloadCase{"pair", Bytes({0x3D, 0xD8, 0x11, 0xDD, 0, 0}), QStringLiteral("🔑")}),
    [](const auto &info) {
        QString n = QString::fromLatin1(info.param.name);
        n.replace(QLatin1Char(' '), QLatin1Char('_'));
        return n.toStdString();
    });

class ChannelServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.path() + QStringLiteral("/test.cmd");
        ASSERT_TRUE(server.Listen(path));
        QObject::connect(&server, &TChannelServer::MessageReceived,
                         [this](const QString &t) { received << t; });
    }

    // Writes raw bytes on a fresh connection, optionally closes early, and reports whether the
    // receiver acknowledged.
    bool SendRaw(const QByteArray &bytes, bool closeAfterWrite = false)
    {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!QTest::qWaitFor([&] { return socket.state() == QLocalSocket::ConnectedState; }, 2000))
            return false;
        socket.write(bytes);
        socket.flush();
        if (closeAfterWrite) {
            socket.disconnectFromServer();
            static_cast<void>(
                QTest::qWaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 2000));
            return false;
        }
        static_cast<void>(QTest::qWaitFor(
            [&] { return socket.bytesAvailable() > 0 || socket.state() != QLocalSocket::ConnectedState; },
            3000));
        return socket.bytesAvailable() > 0 && socket.read(1) == QByteArray(1, kFrameAck);
    }

    QTemporaryDir dir;
    QString path;
    TChannelServer server;
    QStringList received;
};

TEST_F(ChannelServerTest, MalformedMessagesAreDroppedAndTheReceiverWorksOn)
{
    EXPECT_FALSE(SendRaw(Bytes({0, 0, 0x10, 0}) + QByteArray(64, 'x'))); // 1 MiB announced: too long
    EXPECT_FALSE(SendRaw(Bytes({0, 0, 0, 0})));                          // nothing, not even the zero
    EXPECT_FALSE(SendRaw(Bytes({3, 0, 0, 0, 'A', 0, 0})));               // odd length
    EXPECT_FALSE(SendRaw(Bytes({4, 0, 0, 0, 'A', 0, 'B', 0})));          // no terminating zero
    EXPECT_FALSE(SendRaw(Bytes({4, 0, 0, 0, 0x3D, 0xD8, 0, 0})));        // invalid UTF-16
    EXPECT_FALSE(SendRaw(Bytes({20, 0, 0, 0, 'A', 0}), true));           // truncated, then closed
    EXPECT_TRUE(received.isEmpty()) << received.join(',').toStdString();

    EXPECT_TRUE(SendRaw(EncodeFrame(QStringLiteral("RegCert"))));
    EXPECT_EQ(received, QStringList{QStringLiteral("RegCert")});
}

TEST_F(ChannelServerTest, HandlerThatClosesTheReceiverDoesNotBreakIt)
{
    // "CLOSE" ends the program's window and with it the receiver, inside the handler.
    QObject::connect(&server, &TChannelServer::MessageReceived, [this] { server.Close(); });
    EXPECT_TRUE(SendRaw(EncodeFrame(QStringLiteral("CLOSE")))) << "handled, so acknowledged";
    EXPECT_EQ(received, QStringList{QStringLiteral("CLOSE")});
    // The receiver removes its socket file as it closes.
    static_cast<void>(QTest::qWaitFor([&] { return !QFile::exists(path); }, 2000));
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(ChannelServerTest, HandlerLongerThanTheReadTimeoutIsStillAcknowledged)
{
    // A handler that opens a modal box runs a nested event loop; the sender waits meanwhile.
    QObject::connect(&server, &TChannelServer::MessageReceived, [] {
        QEventLoop loop;
        QTimer::singleShot(TChannelServer::kReadTimeoutMs + 500, &loop, &QEventLoop::quit);
        loop.exec();
    });
    QLocalSocket socket;
    socket.connectToServer(path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return socket.state() == QLocalSocket::ConnectedState; }, 2000));
    socket.write(EncodeFrame(QStringLiteral("LoadCert")));
    socket.flush();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return socket.bytesAvailable() > 0 || socket.state() != QLocalSocket::ConnectedState; },
        TChannelServer::kReadTimeoutMs + 5000));
    EXPECT_EQ(socket.read(1), QByteArray(1, kFrameAck)) << "handled, so acknowledged";
    EXPECT_EQ(received, QStringList{QStringLiteral("LoadCert")});
}

TEST_F(ChannelServerTest, SecondServerDoesNotStealALiveName)
{
    TChannelServer other;
    EXPECT_FALSE(other.Listen(path));
    server.Close();
    // The name is free once the closed server's socket file is gone.
    static_cast<void>(QTest::qWaitFor([&] { return !QFile::exists(path); }, 2000));
    EXPECT_TRUE(other.Listen(path));
}

TEST(ChannelClientTest, NothingListeningIsNoReceiver)
{
    QTemporaryDir dir;
    EXPECT_EQ(SendFrame(dir.path() + QStringLiteral("/none.cmd"), QStringLiteral("x"), 1000),
              TSendResult::NoReceiver);
    // A socket file nobody listens on any more (left by a crash).
    QFile stale(dir.path() + QStringLiteral("/stale.cmd"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    EXPECT_EQ(SendFrame(stale.fileName(), QStringLiteral("x"), 1000), TSendResult::NoReceiver);
    // A text too long for any receiver is not sent.
    EXPECT_NE(SendFrame(dir.path() + QStringLiteral("/none.cmd"), QString(40000, QLatin1Char('a')), 1000),
              TSendResult::Handled);
}

TEST(RuntimeFolderTest, OnlyOwnPrivateFoldersAreUsed)
{
    QTemporaryDir dir;
    const QString priv = dir.path() + QStringLiteral("/priv");
    const QString open = dir.path() + QStringLiteral("/open");
    const QString link = dir.path() + QStringLiteral("/link");
    ASSERT_TRUE(QDir().mkdir(priv));
    ASSERT_TRUE(QDir().mkdir(open));
    chmod(priv.toLocal8Bit().constData(), 0700);
    chmod(open.toLocal8Bit().constData(), 0755);
    ASSERT_TRUE(QFile::link(priv, link));
    EXPECT_TRUE(IsPrivateFolder(priv));
    EXPECT_FALSE(IsPrivateFolder(open));
    EXPECT_FALSE(IsPrivateFolder(link));
    EXPECT_FALSE(IsPrivateFolder(dir.path() + QStringLiteral("/missing")));
    if (geteuid() == 0) {
        ASSERT_EQ(chown(priv.toLocal8Bit().constData(), 65534, 65534), 0);
        EXPECT_FALSE(IsPrivateFolder(priv)) << "another user's folder";
    }

    // The runtime folder: its private sub-folder, created on demand.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    EXPECT_EQ(PrivateRuntimeFolder(), runtime + QStringLiteral("/tokendesk"));
    // A sub-folder someone made readable is refused; the shared fallback is used instead (here
    // one in the test's folder, so that the machine's /tmp plays no part).
    chmod((runtime + QStringLiteral("/tokendesk")).toLocal8Bit().constData(), 0755);
    RuntimeFolderPlaces places = DefaultRuntimeFolderPlaces();
    places.sharedFallback = dir.path() + QStringLiteral("/tokendesk-%1").arg(geteuid());
    places.cacheDir = dir.path() + QStringLiteral("/cache");
    const QString fallback = ChooseRuntimeFolder(places).folder;
    EXPECT_EQ(fallback, places.sharedFallback);
    EXPECT_TRUE(IsPrivateFolder(fallback));
    chmod((runtime + QStringLiteral("/tokendesk")).toLocal8Bit().constData(), 0700);
}

// What another user (or anything else) may have put in the shared fallback's place.
enum class Planted
{
    OpenFolder,       // a folder with mode 0755
    LinkToOwnFolder,  // a symbolic link to a private folder of this user
    LinkToOpenFolder, // a symbolic link to a folder with mode 0777
    PlainFile,        // a file
    OtherUsersFolder  // a private folder of another user (needs root to make)
};

struct PlantedCase
{
    const char *name;
    Planted planted;
    const char *why;
};

class RuntimeFallbackRefused : public ::testing::TestWithParam<PlantedCase>
{
};

// Without XDG_RUNTIME_DIR, a shared fallback that is not this user's private folder is refused
// and a private folder in the user's cache folder is used: made 0700, named with the reason, and
// chosen again by every later start, even after the planted folder has gone, so two programs of
// one user always meet in the same folder and only one monitor holds the guard.
TEST_P(RuntimeFallbackRefused, CacheFolderTakesItsPlaceForGood)
{
    if (GetParam().planted == Planted::OtherUsersFolder && geteuid() != 0)
        GTEST_SKIP() << "needs root to make another user's folder";
    QTemporaryDir dir;
    RuntimeFolderPlaces places;
    places.sharedFallback = dir.path() + QStringLiteral("/tmp/tokendesk-%1").arg(geteuid());
    places.cacheDir = dir.path() + QStringLiteral("/home/.cache");
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/tmp")));
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/home")));
    const QString other = dir.path() + QStringLiteral("/other");
    ASSERT_TRUE(QDir().mkdir(other));
    const QByteArray fallback = QFile::encodeName(places.sharedFallback);
    switch (GetParam().planted) {
    case Planted::OpenFolder:
        ASSERT_TRUE(QDir().mkdir(places.sharedFallback));
        ASSERT_EQ(chmod(fallback.constData(), 0755), 0);
        break;
    case Planted::LinkToOwnFolder:
        ASSERT_EQ(chmod(QFile::encodeName(other).constData(), 0700), 0);
        ASSERT_TRUE(QFile::link(other, places.sharedFallback));
        break;
    case Planted::LinkToOpenFolder:
        ASSERT_EQ(chmod(QFile::encodeName(other).constData(), 0777), 0);
        ASSERT_TRUE(QFile::link(other, places.sharedFallback));
        break;
    case Planted::PlainFile: {
        QFile f(places.sharedFallback);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        break;
    }
    case Planted::OtherUsersFolder:
        ASSERT_TRUE(QDir().mkdir(places.sharedFallback));
        ASSERT_EQ(chmod(fallback.constData(), 0700), 0);
        ASSERT_EQ(chown(fallback.constData(), 65534, 65534), 0);
        break;
    }
    struct stat plantedBefore = {};
    ASSERT_EQ(lstat(fallback.constData(), &plantedBefore), 0);

    const RuntimeFolderChoice choice = ChooseRuntimeFolder(places);
    const QString cacheFolder = places.cacheDir + QStringLiteral("/tokendesk-runtime");
    EXPECT_EQ(choice.folder, cacheFolder);
    struct stat made = {};
    ASSERT_EQ(lstat(QFile::encodeName(cacheFolder).constData(), &made), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    EXPECT_EQ(made.st_mode & 07777, 0700u);
    EXPECT_EQ(made.st_uid, geteuid());
    ASSERT_EQ(choice.refusals.size(), 1) << choice.refusals.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(choice.refusals[0],
              places.sharedFallback + QStringLiteral(": ") + QString::fromUtf8(GetParam().why));

    // The planted thing is left as it was.
    struct stat plantedAfter = {};
    ASSERT_EQ(lstat(fallback.constData(), &plantedAfter), 0);
    EXPECT_EQ(plantedAfter.st_mode, plantedBefore.st_mode);
    EXPECT_EQ(plantedAfter.st_uid, plantedBefore.st_uid);

    // A later start, after the planted thing has gone, meets the first one in the same folder.
    ASSERT_EQ(::remove(fallback.constData()), 0);
    const RuntimeFolderChoice later = ChooseRuntimeFolder(places);
    EXPECT_EQ(later.folder, cacheFolder);
    EXPECT_TRUE(later.refusals.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(places.sharedFallback));
}

INSTANTIATE_TEST_SUITE_P(
    Planted, RuntimeFallbackRefused,
    ::testing::Values(PlantedCase{"OpenFolder", Planted::OpenFolder, "has mode 0755, not 0700"},
                      PlantedCase{"LinkToOwnFolder", Planted::LinkToOwnFolder, "is a symbolic link"},
                      PlantedCase{"LinkToOpenFolder", Planted::LinkToOpenFolder, "is a symbolic link"},
                      PlantedCase{"PlainFile", Planted::PlainFile, "is not a folder"},
                      PlantedCase{"OtherUsersFolder", Planted::OtherUsersFolder,
                                  "is owned by user 65534, not by this user (0)"}),
    [](const ::testing::TestParamInfo<PlantedCase> &info) { return std::string(info.param.name); });

} // namespace
