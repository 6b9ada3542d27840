// End to end with real tools: the `simtoken` command, OpenSC's pkcs11-tool and GnuTLS's p11tool
// on the simulated key's module.
#include "store/KeyFile.h"
#include "store/KeyStore.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace simtoken;

// TOKEN_BIN_DIR must be defined as a string literal at compile time. Programs named through here
// are started by full path, while "pkcs11-tool" and "p11tool" are passed to run() as bare names
// and have to be found through PATH.
QString bin(const char *name)
{
    return QString(TOKEN_BIN_DIR) + "/" + name;
}

struct Result
{
    // Stays -1 unless the program ran to a normal end, so a comparison with 0, 1 or 2 also catches
    // a program that did not start, crashed or ran too long.
    int code = -1;
    QString out, err;
};

// Starts from the system environment so that PATH and the like survive, then points SIMTOKEN_HOME
// at the given store. `loadsModule` has an effect only in builds that define
// SIMTOKEN_TEST_PRELOAD; set it for a tool that loads the module into its own process.
Result run(const QString &program, const QStringList &args, const QString &home, bool loadsModule = false,
           const QMap<QString, QString> &extraEnv = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SIMTOKEN_HOME", home);
#ifdef SIMTOKEN_TEST_PRELOAD
    // The module is built with sanitizers; the tools are not.
    if (loadsModule) {
        // A sanitizer runtime has to be in the process before an instrumented library is loaded
        // into a program built without it. Leak detection is off because leaks of the tool itself
        // would otherwise turn its exit code into a failure.
        env.insert("LD_PRELOAD", SIMTOKEN_TEST_PRELOAD);
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
    }
#else
    (void)loadsModule;
#endif
    // Applied last, so an entry in `extraEnv` replaces a variable of the same name set above.
    for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
        env.insert(it.key(), it.value());
    p.setProcessEnvironment(env);
    p.start(program, args);
    Result r;
    // Also false when the program could not be started. The caller then gets code -1 and empty
    // output, and the QProcess destructor kills a process that is still running.
    if (!p.waitForFinished(120000))
        return r;
    // exitCode() means something only after a normal exit, so a crash is mapped to -1.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The tests share one store, filled once by `simtoken demo`. A change made to a demo key is
// therefore seen by the tests that run later; a test that needs a key of its own should use its
// own folder, as InsertRemoveAndUnblockResponse does.
class ToolsTest : public ::testing::Test
{
protected:
    // Keeps the outcome of the demo run instead of checking it here; SetUp() then fails each test
    // with the printed output when the store could not be filled.
    static void SetUpTestSuite()
    {
        home_ = new QTemporaryDir;
        Result r = run(bin("simtoken"), {"demo"}, home_->path());
        demoOut_ = r.out;
        demoOk_ = r.code == 0;
    }
    static void TearDownTestSuite()
    {
        delete home_;
        home_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(demoOk_) << demoOut_.toStdString(); }

    Result pkcs11Tool(const QStringList &args)
    {
        return run("pkcs11-tool", QStringList{"--module", module()} + args, home(), true);
    }
    QString module() const { return bin("libsimtoken-pkcs11.so"); }
    QString home() const { return home_->path(); }

    // Static because googletest builds a new fixture object for each test, while the store must
    // outlive them all.
    static inline QTemporaryDir *home_ = nullptr;
    static inline bool demoOk_ = false;
    static inline QString demoOut_;
};

TEST_F(ToolsTest, DemoPrintsItsKeysAndPlugsThem)
{
    EXPECT_TRUE(demoOut_.contains("SIM0000000000001")) << demoOut_.toStdString();
    EXPECT_TRUE(demoOut_.contains("12345678"));
    Result r = run(bin("simtoken"), {"list"}, home());
    ASSERT_EQ(r.code, 0);
    // Compared as a whole: one line per key with tab-separated serial, state, model and label, so
    // an extra key or a changed order fails too.
    EXPECT_EQ(r.out, "SIM0000000000001\tplugged\tplain\tDemo Key\n"
                     "SIM0000000000002\tplugged\tfingerprint\tFinger Key\n");
    // Backslashes are ordinary characters in a Linux file name, so each string below names one
    // file directly in `bus`, not nested folders. The PID part differs by model: 3000 for the
    // plain key, 3001 for the fingerprint key.
    const auto bus = std::filesystem::path(home().toStdString()) / "bus";
    EXPECT_TRUE(std::filesystem::exists(bus / "USB\\VID_1EA8&PID_3000\\SIM0000000000001"));
    EXPECT_TRUE(std::filesystem::exists(bus / "USB\\VID_1EA8&PID_3001\\SIM0000000000002"));
}

TEST_F(ToolsTest, Pkcs11ToolListsLogsInListsCertificatesAndSigns)
{
    Result r = pkcs11Tool({"--list-slots"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Demo Key"));
    EXPECT_TRUE(r.out.contains("Finger Key"));
    EXPECT_TRUE(r.out.contains("user PIN to be changed")); // the finger key's default PIN

    // Two keys are plugged, so the token is chosen by label rather than left to the tool's default
    // slot.
    r = pkcs11Tool({"--token-label", "Demo Key", "--login", "--pin", "12345678", "--list-objects"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.count("Certificate Object"), 7);
    EXPECT_EQ(r.out.count("Private Key Object"), 5);
    EXPECT_TRUE(r.out.contains("label:      Demo Container"));
    EXPECT_TRUE(r.out.contains("CN=Demo User"));

    r = pkcs11Tool({"--token-label", "Demo Key", "--login", "--pin", "12345678", "--test"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("No errors")) << r.out.toStdString();

    // The exit code alone would not prove much here, since -1 from a tool that never ran is also
    // not 0; the error name shows that the PIN was what failed.
    r = pkcs11Tool({"--token-label", "Demo Key", "--login", "--pin", "99999999", "--list-objects"});
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.err.contains("CKR_PIN_INCORRECT"));
}

TEST_F(ToolsTest, P11toolListsTokensAndCertificatesAndSigns)
{
    const QString provider = "--provider=" + module();
    Result r = run("p11tool", {provider, "--list-tokens"}, home(), true);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("serial=SIM0000000000001"));
    EXPECT_TRUE(r.out.contains("token=Finger%20Key"));

    // No login here, yet the count is the same 7 as in the logged-in pkcs11-tool listing:
    // certificates must be readable without a PIN.
    r = run("p11tool", {provider, "--list-all-certs", "pkcs11:token=Demo%20Key"}, home(), true);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.count("Type: X.509 Certificate"), 7) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("object=Demo%20Container"));

    // The names are already percent-encoded for the PKCS#11 URI. QString::arg() replaces the
    // lowest-numbered marker, here %1, and so leaves the "%20" in the text alone; a second arg()
    // call would take that "%20" for marker 20.
    for (const char *object : {"EC%20Container", "Expired%20Certificate"}) {
        // GNUTLS_PIN hands over the PIN so that p11tool does not stop to prompt for it.
        r = run(
            "p11tool",
            {provider, "--login", "--test-sign", QString("pkcs11:token=Demo%20Key;object=%1").arg(object)},
            home(), true, {{"GNUTLS_PIN", "12345678"}});
        EXPECT_EQ(r.code, 0) << object << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("Verifying against public key in the token... ok")) << r.err.toStdString();
    }
}

TEST_F(ToolsTest, CommandRefusesBadArgumentsWithOneLine)
{
    // Each entry must be refused while the arguments are read, with exit code 2. Among them are a
    // serial that would leave the folder, a PID wider than 16 bits, a date that does not exist,
    // and --days together with --not-after.
    const std::vector<QStringList> bad = {
        {},
        {"frobnicate"},
        {"create"},
        {"create", "--serial", "../escape"},
        {"create", "--serial", "OK1", "--model", "iris"},
        {"create", "--serial", "OK1", "--user-pin", "12"},
        {"create", "--serial", "OK1", "--max-retries", "0"},
        {"create", "--serial", "OK1", "--pid", "0x1FFFF"},
        {"create", "--serial", "OK1", "--label", QString(33, 'x')},
        {"create", "--serial", "OK1", "--unknown"},
        {"add-cert", "--serial", "SIM0000000000001", "--container", "C", "--spec", "3"},
        {"add-cert", "--serial", "SIM0000000000001", "--container", "C", "--spec", "1", "--not-after",
         "2024-02-30"},
        {"add-cert", "--serial", "SIM0000000000001", "--container", "C", "--spec", "1", "--days", "5",
         "--not-after", "2030-01-01"},
        {"finger", "SIM0000000000002", "present", "0"},
        {"finger", "SIM0000000000002", "wave"},
        {"unblock-response", "SIM0000000000002", "XYZ"},
        {"insert"},
    };
    for (const QStringList &args : bad) {
        Result r = run(bin("simtoken"), args, home());
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith("simtoken: ")) << r.err.toStdString();
    }
    // Failures of the operation itself exit with 1.
    for (const QStringList &args : std::vector<QStringList>{{"insert", "NOSUCHKEY"},
                                                            {"create", "--serial", "SIM0000000000001"},
                                                            {"finger", "SIM0000000000001", "present", "1"}}) {
        // These are well formed but cannot be carried out: an unknown key, a serial the demo
        // already uses, and a finger on the key without a sensor.
        Result r = run(bin("simtoken"), args, home());
        EXPECT_EQ(r.code, 1) << args.join(' ').toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    }
    Result help = run(bin("simtoken"), {"--help"}, home());
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains("unblock-response"));
}

TEST_F(ToolsTest, InsertRemoveAndUnblockResponse)
{
    QTemporaryDir dir;
    ASSERT_EQ(run(bin("simtoken"), {"create", "--serial", "VEIN01", "--model", "vein", "--uninitialised"},
                  dir.path())
                  .code,
              0);
    const auto file =
        std::filesystem::path(dir.path().toStdString()) / "bus" / "USB\\VID_1EA8&PID_3002\\VEIN01";
    // `create` alone does not plug the key in; the bus file appears with `insert` and goes with
    // `remove`.
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_EQ(run(bin("simtoken"), {"insert", "VEIN01"}, dir.path()).code, 0);
    EXPECT_TRUE(std::filesystem::exists(file));
    ASSERT_EQ(run(bin("simtoken"), {"remove", "VEIN01"}, dir.path()).code, 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    // Removing a key that is already out counts as a failed operation, hence 1 and not 2.
    EXPECT_EQ(run(bin("simtoken"), {"remove", "VEIN01"}, dir.path()).code, 1);

    // Opens the same folder directly to get the unblock key, which the expected response is
    // computed from.
    KeyStore store(dir.path().toStdString());
    KeyRecord k;
    ASSERT_EQ(store.read("VEIN01", k), Status::Ok);
    EXPECT_FALSE(k.initialised);
    EXPECT_FALSE(k.userPin.isSet());
    // The same eight bytes as the hex argument below. The command takes lower-case digits, and its
    // answer is expected in upper case with one line end.
    const Bytes request = {0x01, 0xAB, 2, 3, 4, 5, 6, 7};
    Result r = run(bin("simtoken"), {"unblock-response", "VEIN01", "01ab020304050607"}, dir.path());
    ASSERT_EQ(r.code, 0);
    QString expected =
        QString::fromStdString(toHex(unblockResponse(k.unblock.key, request))).toUpper() + "\n";
    EXPECT_EQ(r.out, expected);
}

} // namespace
