// The SKF binding against the simulated key's SKF library, with keys made and plugged by the
// simulated key's own command.
#include "SimtokenCommand.h"
#include "SkfBinding.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

// TOKEN_BIN_DIR must be a string literal, since it is joined with the file name at compile time.
const QString kLibrary = QStringLiteral(TOKEN_BIN_DIR "/libsimtoken-skf.so");
const QString kSimtoken = QStringLiteral(TOKEN_BIN_DIR "/simtoken");

class SkfSimTokenTest : public ::testing::Test
{
protected:
    // Each test gets a temporary home of its own. The environment variable has to be set before a
    // test loads the library, which runs inside this process; the command is given the same path
    // by Simtoken. A skip here keeps the test body from running.
    void SetUp() override
    {
        if (!QFile::exists(kLibrary) || !QFile::exists(kSimtoken))
            GTEST_SKIP() << "the simulated key's SKF library or command is not built";
        ASSERT_TRUE(home.isValid());
        qputenv("SIMTOKEN_HOME", home.path().toLocal8Bit());
        // Waits the binding asks for through this hook return at once, so they add no time to the
        // tests.
        skf.Wait = [](int) {};
    }
    void TearDown() override { qunsetenv("SIMTOKEN_HOME"); }

    // A failed assertion here returns from this helper only: the test is marked failed but carries
    // on with its next line.
    void Simtoken(std::initializer_list<const char *> words)
    {
        QStringList args;
        for (const char *word : words)
            args << QString::fromUtf8(word);
        const SimtokenRun run = RunSimtoken(home.path(), args);
        ASSERT_EQ(run.exitCode, 0) << args.join(' ').toStdString() << ": " << run.output.toStdString();
    }

    QTemporaryDir home;
    TSkfBinding skf;
};

TEST_F(SkfSimTokenTest, DevicesApplicationsAndSerialSelection)
{
    // Two keys whose serial numbers share their first 16 characters.
    Simtoken({"create", "--serial", "SIM0000000000001A"});
    // Only the second key is of the fingerprint model, which lets the capability checks below tell
    // the two devices apart.
    Simtoken({"create", "--serial", "SIM0000000000001B", "--model", "fingerprint"});
    Simtoken({"insert", "SIM0000000000001A"});
    Simtoken({"insert", "SIM0000000000001B"});
    ASSERT_TRUE(skf.Load(kLibrary));

    // Names with spaces survive the list conversion.
    ASSERT_EQ(skf.SkfRefresh(), SAR_OK);
    ASSERT_EQ(skf.GMInfo.count, 2u);
    EXPECT_EQ(skf.GMInfo.names[0], QByteArray("SIMKEY SIM0000000000001A"));
    EXPECT_EQ(skf.GMInfo.names[1], QByteArray("SIMKEY SIM0000000000001B"));
    EXPECT_EQ(skf.AppLists[1].count, 1u);
    EXPECT_EQ(skf.AppLists[1].names[0], QByteArray("SIM APP"));
    EXPECT_NE(skf.AppLists[0].handles[0], nullptr);
    EXPECT_EQ(skf.CurrentApplication, skf.AppLists[0].handles[0]);

    // Counts the callback's runs, to show that one refresh with serials calls it exactly once.
    int refreshes = 0;
    skf.RefreshFingerState = [&] { ++refreshes; };
    ASSERT_EQ(skf.SkfRefreshWithSerials(), SAR_OK);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(skf.GMInfo.names[0], QByteArray("SIM0000000000001A"));
    EXPECT_EQ(skf.GMInfo.names[1], QByteArray("SIM0000000000001B"));

    // The first 16 characters match both devices: the later one's application is chosen.
    skf.SkfSelectApplication(QStringLiteral("SIM0000000000001A"));
    EXPECT_EQ(skf.CurrentApplication, skf.AppLists[1].handles[0]);
    ULONG caps = 0;
    // The chosen application belongs to device 1, but capabilities are asked by device index: 2
    // for the fingerprint key, 1 for the plain one.
    EXPECT_EQ(skf.MKF_GetDeviceCaps(1, &caps), SAR_OK);
    EXPECT_EQ(caps, 2u);
    EXPECT_EQ(skf.MKF_GetDeviceCaps(0, &caps), SAR_OK);
    EXPECT_EQ(caps, 1u);

    // PIN check on the chosen application, a wrong PIN reports the retries left.
    ULONG retries = 0;
    EXPECT_EQ(skf.SKF_VerifyPIN(skf.CurrentApplication, 1, "12345678", &retries), SAR_OK);
    // The correct PIN was given just before, so this single wrong one is expected to leave 9
    // tries.
    EXPECT_EQ(skf.SKF_VerifyPIN(skf.CurrentApplication, 1, "00000000", &retries), 0x0A000024u);
    EXPECT_EQ(retries, 9u);
}

TEST_F(SkfSimTokenTest, FingerInfoOfAFingerprintKey)
{
    Simtoken({"create", "--serial", "SIMFP1", "--model", "fingerprint"});
    // Fingers are numbered from 1 in the command and from 0 in the list, so fingers 3 and 7 must
    // show up at positions 2 and 6 below.
    Simtoken({"finger", "SIMFP1", "enroll", "3"});
    Simtoken({"finger", "SIMFP1", "enroll", "7"});
    Simtoken({"insert", "SIMFP1"});
    ASSERT_TRUE(skf.Load(kLibrary));
    ASSERT_EQ(skf.SkfRefreshWithSerials(), SAR_OK);

    TSkfFingerInfo info;
    ASSERT_EQ(skf.SkfGetFingerInfo(skf.CurrentApplication, skf.FingerUserType, info), SAR_OK);
    // The list covers 10 finger positions whether or not they are enrolled; enrolledCount counts
    // only those in use.
    EXPECT_EQ(info.listLength, 10u);
    EXPECT_EQ(info.enrolledCount, 2u);
    EXPECT_EQ(info.list[2], 1);
    EXPECT_EQ(info.list[6], 1);
    EXPECT_GT(info.counters[3], 0u);
}

TEST_F(SkfSimTokenTest, NoKeyPluggedIsNoDevice)
{
    // The key is created but never inserted: the library loads, yet the refresh must report no
    // device and leave the count at zero.
    Simtoken({"create", "--serial", "SIMOUT"});
    ASSERT_TRUE(skf.Load(kLibrary));
    EXPECT_EQ(skf.SkfRefreshWithSerials(), SKF_NO_DEVICE);
    EXPECT_EQ(skf.GMInfo.count, 0u);
}

} // namespace
