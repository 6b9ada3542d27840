// Whole-program runs of the built TokenDesk on the simulated key: a second start ends at once
// while the first keeps running, and the first obeys "CLOSE" sent by another program.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include "ProgramTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kBin = QStringLiteral(TOKEN_BIN_DIR);

class ManagerProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root_ = qEnvironmentVariable("TOKEN_TEST_ROOT", QDir::tempPath()) + QStringLiteral("/e2e-") +
                QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
        app_ = root_ + QStringLiteral("/app/");
        store_ = root_ + QStringLiteral("/store");
        log_ = root_ + QStringLiteral("/KeyLog");
        ASSERT_TRUE(QDir().mkpath(log_));
        // An application folder of its own: the program, its libraries and data, and an
        // APPInfo.ini without a monitor to start.
        ASSERT_NO_FATAL_FAILURE(e2e::MakeAppFolder(
            app_, kBin,
            QStringLiteral("[APPLib]\nPKCS11Lib=%1/libsimtoken-pkcs11.so\nSKFLib=%1/libsimtoken-skf.so\n"
                           "[UserInfo]\nCfgPath=TokenDeskE2E\n[APPFlag]\nPID=0x3000|0x3001\n")
                .arg(kBin),
            {QStringLiteral("TokenDesk")}));

        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("SIMTOKEN_HOME"), store_);
        env_.insert(QStringLiteral("KEYLOG_DIR"), log_);
        env_.insert(QStringLiteral("TOKENDESK_TRACE_STARTUP"), QStringLiteral("1"));
        QProcess demo;
        demo.start(kBin + QStringLiteral("/simtoken"),
                   {QStringLiteral("--home"), store_, QStringLiteral("demo")});
        ASSERT_TRUE(demo.waitForFinished(30000));
        ASSERT_EQ(demo.exitCode(), 0);
    }

    void TearDown() override
    {
        if (first_.state() != QProcess::NotRunning) {
            first_.kill();
            first_.waitForFinished(5000);
        }
    }

    // Starts the first instance and waits until it has listed both demo keys; returns what it
    // wrote on standard error until then.
    QByteArray StartFirst()
    {
        first_.setProcessEnvironment(env_);
        first_.start(app_ + QStringLiteral("TokenDesk"), {});
        if (!first_.waitForStarted(10000)) {
            ADD_FAILURE() << "TokenDesk did not start";
            return {};
        }
        // Running and done with its first key search: both demo keys listed.
        QByteArray err;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                err += first_.readAllStandardError();
                return err.contains("tokendesk-trace keys") || first_.state() == QProcess::NotRunning;
            },
            30000))
            << err.toStdString();
        EXPECT_TRUE(err.contains("count=2")) << err.toStdString();
        return err;
    }

    QString LogText() const { return e2e::LogText(log_); }

    QString root_, app_, store_, log_;
    QProcessEnvironment env_;
    QProcess first_;
};

TEST_F(ManagerProgram, SecondStartEndsWhileTheFirstKeepsRunning)
{
    StartFirst();
    QProcess second;
    second.setProcessEnvironment(env_);
    second.start(app_ + QStringLiteral("TokenDesk"), {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The second process never got to a window or a key search.
    EXPECT_FALSE(second.readAllStandardError().contains("tokendesk-trace created"));
    EXPECT_EQ(first_.state(), QProcess::Running);

    // The operation log holds the first instance's library start and key search.
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("init_pkcs11 begin pName="))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("token_find begin kn=32")));
}

TEST_F(ManagerProgram, CloseCommandEndsTheRunningManager)
{
    StartFirst();
    QProcess ctl;
    ctl.setProcessEnvironment(env_);
    ctl.start(kBin + QStringLiteral("/tokenctl"),
              {QStringLiteral("send"), QStringLiteral("TTK8800_Mgr"), QStringLiteral("CLOSE")});
    ASSERT_TRUE(ctl.waitForFinished(15000));
    EXPECT_EQ(ctl.exitCode(), 0) << ctl.readAll().toStdString();
    ASSERT_TRUE(first_.waitForFinished(15000));
    EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first_.exitCode(), 0);
    EXPECT_TRUE(LogText().contains(QStringLiteral("uninit_pkcs11 begin")));
}

struct SkfLibCase
{
    const char *name;
    bool fifo; // a FIFO in the library's place, else nothing there
    const char *reason;
};

void PrintTo(const SkfLibCase &c, std::ostream *os)
{
    *os << c.name;
}

class ManagerSkfLibrary : public ManagerProgram, public ::testing::WithParamInterface<SkfLibCase>
{
};

// An SKFLib that is no library does not stop the start (a FIFO used to block it before any
// window): the keys are listed, and the reason is said once on standard error.
TEST_P(ManagerSkfLibrary, UnusableLibraryIsSaidAndTheKeysAreListed)
{
    const SkfLibCase &c = GetParam();
    const QString skf = root_ + QStringLiteral("/libskf.so");
    if (c.fifo) {
        ASSERT_EQ(mkfifo(QFile::encodeName(skf).constData(), 0600), 0);
    }
    QFile ini(app_ + QStringLiteral("APPInfo.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(QStringLiteral("[APPLib]\nPKCS11Lib=%1/libsimtoken-pkcs11.so\nSKFLib=%2\n"
                             "[UserInfo]\nCfgPath=TokenDeskE2E\n[APPFlag]\nPID=0x3000|0x3001\n")
                  .arg(kBin, skf)
                  .toUtf8());
    ini.close();

    const QByteArray err = StartFirst();
    const QByteArray said = "SKFLib " + skf.toUtf8() + ": " + c.reason;
    EXPECT_EQ(err.count(said), 1) << err.toStdString();
    if (c.fifo) {
        // Nobody opened the FIFO: a writer finds no reader.
        const int fd = open(QFile::encodeName(skf).constData(), O_WRONLY | O_NONBLOCK);
        EXPECT_EQ(fd, -1);
        if (fd >= 0)
            close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(Libraries, ManagerSkfLibrary,
                         ::testing::Values(SkfLibCase{"Fifo", true, "not a regular file (a FIFO)"},
                                           SkfLibCase{"Missing", false, "not found"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
