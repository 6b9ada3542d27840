// TokenTray with the installed Firefox (firefox-esr), in a private desktop: a profile made by
// Firefox itself gets the key's module (through which Firefox sees the key's certificates) and its
// authorities, never a copy of the key's own certificates; a profile Firefox has open when the key
// is plugged in is registered once Firefox quits, and one open when the key is pulled out is
// cleaned once it quits; and Firefox logs in with the key to a local `openssl s_server` that
// requires a client certificate, on every fresh start, choosing the certificate by itself ("Select
// Automatically"), with the PIN typed into its prompt with xdotool. Skipped when Firefox is not
// installed.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include "ProgramTestSupport.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

using e2e::Outcome;

const QString kBin = QStringLiteral(TOKEN_BIN_DIR);
// The key's libraries that browsers load: in a sanitizer build a copy built without the
// sanitizers, as a browser cannot load a module built with them.
const QString kModuleDir = QStringLiteral(E2E_BROWSER_MODULE_DIR);
const QString kDemoKey = QStringLiteral("SIM0000000000001");
const QString kFingerKey = QStringLiteral("SIM0000000000002");
const QString kUserPin = QStringLiteral("12345678");
// The demo key's intermediate authority, copied into the profiles.
const QString kIntermediate = QStringLiteral("Simtoken Demo Intermediate CA");
// Generous: two cores are shared by many builds and tests, and Firefox starts slowly.
constexpr int kWaitMs = 120000;

Outcome RunTool(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    return e2e::RunTool(program, args, env, kWaitMs);
}

class FirefoxProgram : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        firefox_ = QStandardPaths::findExecutable(QStringLiteral("firefox-esr"));
        if (firefox_.isEmpty())
            firefox_ = QStandardPaths::findExecutable(QStringLiteral("firefox"));
        if (firefox_.isEmpty())
            return;
        desktop_.Start(false);
    }

    static void TearDownTestSuite() { desktop_.Stop(); }

    void SetUp() override
    {
        if (firefox_.isEmpty())
            GTEST_SKIP() << "Firefox is not installed";
        ASSERT_TRUE(desktop_.Started()) << "the private desktop did not start";
        root_ = qEnvironmentVariable("TOKEN_TEST_ROOT", QDir::tempPath()) + QStringLiteral("/ff");
        ASSERT_NO_FATAL_FAILURE(e2e::MakePrivateHome(root_, desktop_.Environment(), env_));
        env_.insert(QStringLiteral("KEYLOG_DIR"), root_ + QStringLiteral("/log"));
        ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/log")));
        app_ = root_ + QStringLiteral("/app/");
        ASSERT_NO_FATAL_FAILURE(e2e::MakeBrowserAppFolder(app_, kBin, kModuleDir));
        ASSERT_EQ(RunTool(kBin + QStringLiteral("/simtoken"), {QStringLiteral("demo")}, env_).exitCode, 0);
        for (const QString &key : {kDemoKey, kFingerKey})
            ASSERT_EQ(Simtoken({QStringLiteral("remove"), key}), 0);
    }

    void TearDown() override
    {
        for (QProcess *p : {&firefoxRun_, &monitor_}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
    }

    int Simtoken(const QStringList &args) const
    {
        return RunTool(kBin + QStringLiteral("/simtoken"), args, env_).exitCode;
    }

    // Environment of Firefox: this test's home, no window, no crash reporter.
    QProcessEnvironment FirefoxEnv() const
    {
        QProcessEnvironment env = env_;
        env.insert(QStringLiteral("MOZ_HEADLESS"), QStringLiteral("1"));
        env.insert(QStringLiteral("MOZ_CRASHREPORTER_DISABLE"), QStringLiteral("1"));
        return env;
    }

    // Makes a profile with the installed Firefox and returns its folder, read from the profile
    // list Firefox wrote.
    QString CreateProfile(const QString &name)
    {
        const Outcome made = RunTool(
            firefox_, {QStringLiteral("--headless"), QStringLiteral("-CreateProfile"), name}, FirefoxEnv());
        EXPECT_EQ(made.exitCode, 0) << made.output.toStdString();
        const QString list = root_ + QStringLiteral("/config/mozilla/firefox/profiles.ini");
        QFile f(list);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << "Firefox wrote no " << list.toStdString();
        const QString text = QString::fromUtf8(f.readAll());
        const QRegularExpression path(
            QStringLiteral("Path=([^\\n]*\\.%1)\\n").arg(QRegularExpression::escape(name)));
        const auto m = path.match(text);
        EXPECT_TRUE(m.hasMatch()) << text.toStdString();
        return m.hasMatch() ? root_ + QStringLiteral("/config/mozilla/firefox/") + m.captured(1) : QString();
    }

    // Starts Firefox on the profile and waits until it holds the profile's lock.
    void OpenProfile(const QString &profile)
    {
        firefoxRun_.setProcessEnvironment(FirefoxEnv());
        firefoxRun_.setProcessChannelMode(QProcess::MergedChannels);
        firefoxRun_.setStandardOutputFile(root_ + QStringLiteral("/firefox.log"), QIODevice::Append);
        firefoxRun_.start(firefox_, {QStringLiteral("--headless"), QStringLiteral("--no-remote"),
                                     QStringLiteral("-profile"), profile, QStringLiteral("about:blank")});
        ASSERT_TRUE(firefoxRun_.waitForStarted(kWaitMs));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return QFileInfo(profile + QStringLiteral("/lock")).isSymLink() ||
                       firefoxRun_.state() == QProcess::NotRunning;
            },
            kWaitMs));
        ASSERT_EQ(firefoxRun_.state(), QProcess::Running) << Log(QStringLiteral("firefox.log"));
        // Firefox opened its certificate database (it makes one when the profile has none).
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(profile + QStringLiteral("/cert9.db")); },
                                    kWaitMs));
    }

    // Quits Firefox as a session end does (SIGTERM) and waits until it ended.
    void QuitFirefox(const QString &profile)
    {
        // A process id of 0 would signal the test's own process group.
        ASSERT_GT(firefoxRun_.processId(), 0) << "Firefox ended by itself";
        ASSERT_EQ(::kill(static_cast<pid_t>(firefoxRun_.processId()), SIGTERM), 0);
        ASSERT_TRUE(firefoxRun_.waitForFinished(kWaitMs));
        EXPECT_FALSE(QFileInfo(profile + QStringLiteral("/lock")).isSymLink())
            << "Firefox did not quit cleanly";
    }

    std::string Log(const QString &name) const
    {
        QFile f(root_ + QLatin1Char('/') + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }

    std::string OperationLog() const { return e2e::LogText(root_ + QStringLiteral("/log")).toStdString(); }

    // The demo key's end-entity certificates in the database of a folder, sorted.
    QStringList DemoCertificates(const QString &dir) const
    {
        QStringList names =
            e2e::NssNicknames(dir, env_, kWaitMs).filter(QRegularExpression(QStringLiteral("^Demo User")));
        names.sort();
        return names;
    }

    // Whether the profile's own database holds the demo key's intermediate authority.
    bool HoldsIntermediate(const QString &dir) const
    {
        if (!QFileInfo::exists(dir + QStringLiteral("/cert9.db")))
            return false;
        return RunTool(QStringLiteral("certutil"),
                       {QStringLiteral("-L"), QStringLiteral("-d"), QStringLiteral("sql:") + dir,
                        QStringLiteral("-n"), kIntermediate},
                       env_)
                   .exitCode == 0;
    }

    static std::string ModuleList(const QString &dir)
    {
        QFile f(dir + QStringLiteral("/pkcs11.txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<none>");
    }

    bool LoadsModule(const QString &dir) const
    {
        QFile f(dir + QStringLiteral("/pkcs11.txt"));
        return f.open(QIODevice::ReadOnly) &&
               f.readAll().contains("library=" + QFile::encodeName(kModuleDir) + "/libsimtoken-pkcs11.so\n");
    }

    void StartMonitor()
    {
        monitor_.setProcessEnvironment(env_);
        monitor_.setProcessChannelMode(QProcess::ForwardedChannels);
        monitor_.start(app_ + QStringLiteral("TokenTray"), {});
        ASSERT_TRUE(monitor_.waitForStarted(kWaitMs));
        // It takes commands once it is up.
        ASSERT_TRUE(e2e::WaitUntilMonitorTakesCommands(monitor_, kBin, env_, kWaitMs));
    }

    bool Xdotool(const QStringList &args) const
    {
        return RunTool(QStringLiteral("xdotool"), args, env_).exitCode == 0;
    }

    // The first visible window whose title matches, or an empty string.
    QString FindWindow(const QString &title) const { return e2e::FindWindow(title, env_, kWaitMs); }

    // A profile that opens the address without first-run pages, chooses a client certificate by
    // itself ("Select Automatically") and trusts the test server's authority.
    void PrepareLoginProfile(const QString &profile, const QString &serverCa)
    {
        QFile prefs(profile + QStringLiteral("/user.js"));
        ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
        prefs.write("user_pref(\"security.default_personal_cert\", \"Select Automatically\");\n"
                    "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                    "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
                    "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
                    "user_pref(\"startup.homepage_welcome_url\", \"\");\n"
                    "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                    "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
                    "user_pref(\"browser.sessionstore.resume_from_crash\", false);\n"
                    "user_pref(\"network.http.speculative-parallel-limit\", 0);\n"
                    "user_pref(\"network.dns.disablePrefetch\", true);\n"
                    "user_pref(\"app.update.disabledForTesting\", true);\n");
        prefs.close();
        const QString db = QStringLiteral("sql:") + profile;
        if (!QFileInfo::exists(profile + QStringLiteral("/cert9.db"))) {
            const Outcome made = RunTool(
                QStringLiteral("certutil"),
                {QStringLiteral("-N"), QStringLiteral("--empty-password"), QStringLiteral("-d"), db}, env_);
            ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
        }
        const Outcome ca =
            RunTool(QStringLiteral("certutil"),
                    {QStringLiteral("-A"), QStringLiteral("-n"), QStringLiteral("E2E Server CA"),
                     QStringLiteral("-t"), QStringLiteral("C,,"), QStringLiteral("-a"), QStringLiteral("-i"),
                     serverCa, QStringLiteral("-d"), db},
                    env_);
        ASSERT_EQ(ca.exitCode, 0) << ca.output.toStdString();
    }

    // One fresh start of Firefox, with its window, on the address: the PIN is typed into its
    // prompt; true once the server saw one more login with the key. Firefox is ended after.
    bool LogInOnce(const QString &profile, const e2e::ClientAuthServer &server)
    {
        const int before = server.Logins();
        QProcessEnvironment env = env_;
        env.insert(QStringLiteral("MOZ_CRASHREPORTER_DISABLE"), QStringLiteral("1"));
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en_US:en"));
        firefoxRun_.setProcessEnvironment(env);
        firefoxRun_.setProcessChannelMode(QProcess::MergedChannels);
        firefoxRun_.setStandardOutputFile(root_ + QStringLiteral("/firefox.log"), QIODevice::Append);
        firefoxRun_.start(firefox_, {QStringLiteral("--no-remote"), QStringLiteral("-profile"), profile,
                                     QStringLiteral("--window-size=1000,700"), server.Url()});
        if (!firefoxRun_.waitForStarted(kWaitMs))
            return false;
        // Firefox asks for the key's PIN ("Password Required") when it looks for the private key
        // of the certificate it chose.
        QString prompt;
        const bool asked = QTest::qWaitFor(
            [&] {
                prompt = FindWindow(QStringLiteral("^Password Required"));
                return !prompt.isEmpty() || firefoxRun_.state() == QProcess::NotRunning ||
                       server.Logins() > before;
            },
            kWaitMs);
        if (asked && !prompt.isEmpty()) {
            Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), prompt});
            Xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), kUserPin});
            Xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        }
        const bool loggedIn = QTest::qWaitFor([&] { return server.Logins() > before; }, kWaitMs);
        if (firefoxRun_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(firefoxRun_.processId()), SIGTERM);
            if (!firefoxRun_.waitForFinished(kWaitMs)) {
                firefoxRun_.kill();
                firefoxRun_.waitForFinished(10000);
            }
        }
        // The next start finds the profile free.
        (void)QTest::qWaitFor([&] { return !QFileInfo(profile + QStringLiteral("/lock")).isSymLink(); },
                              kWaitMs);
        return loggedIn;
    }

    static QString firefox_;
    static e2e::PrivateDesktop desktop_;
    QString root_;
    QString app_;
    QProcessEnvironment env_;
    QProcess firefoxRun_;
    QProcess monitor_;
};

QString FirefoxProgram::firefox_;
e2e::PrivateDesktop FirefoxProgram::desktop_;

TEST_F(FirefoxProgram, ProfilesMadeByFirefoxAndProfilesOpenAtPlugAndPullTime)
{
    const QString closed = CreateProfile(QStringLiteral("closed"));
    const QString open = CreateProfile(QStringLiteral("open"));
    ASSERT_FALSE(closed.isEmpty());
    ASSERT_FALSE(open.isEmpty());
    StartMonitor();
    OpenProfile(open);

    // Plugged in while Firefox has one profile open: the other profile is registered at once
    // (the authority, then the module; no copy of the key's own certificates), the open one is
    // left alone.
    ASSERT_EQ(Simtoken({QStringLiteral("insert"), kDemoKey}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return LoadsModule(closed); }, kWaitMs)) << ModuleList(closed);
    EXPECT_TRUE(HoldsIntermediate(closed));
    EXPECT_TRUE(DemoCertificates(closed).isEmpty())
        << DemoCertificates(closed).join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return OperationLog().find("is open: it is brought up to date when Firefox quits") !=
                   std::string::npos;
        },
        kWaitMs))
        << OperationLog();
    EXPECT_TRUE(DemoCertificates(open).isEmpty());
    EXPECT_FALSE(LoadsModule(open));

    // Firefox quits: the open profile gets the authority and the module.
    QuitFirefox(open);
    EXPECT_TRUE(QTest::qWaitFor([&] { return LoadsModule(open); }, kWaitMs))
        << ModuleList(open) << OperationLog();
    EXPECT_TRUE(HoldsIntermediate(open));
    EXPECT_TRUE(DemoCertificates(open).isEmpty());

    // Firefox runs on the profile again (loading the key's module) while the key is pulled out.
    OpenProfile(open);
    const std::size_t marks = [&] {
        const std::string log = OperationLog();
        std::size_t n = 0;
        for (auto at = log.find("is open:"); at != std::string::npos; at = log.find("is open:", at + 1))
            ++n;
        return n;
    }();
    ASSERT_EQ(Simtoken({QStringLiteral("remove"), kDemoKey}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !HoldsIntermediate(closed); }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const std::string log = OperationLog();
            std::size_t n = 0;
            for (auto at = log.find("is open:"); at != std::string::npos; at = log.find("is open:", at + 1))
                ++n;
            return n > marks;
        },
        kWaitMs));
    EXPECT_TRUE(HoldsIntermediate(open)) << "changed while Firefox held it";
    QuitFirefox(open);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !HoldsIntermediate(open); }, kWaitMs)) << OperationLog();
    // The module entry stays by design (harmless without the key).
    EXPECT_TRUE(LoadsModule(open));

    ASSERT_GT(monitor_.processId(), 0) << "TokenTray ended by itself";
    ASSERT_EQ(::kill(static_cast<pid_t>(monitor_.processId()), SIGTERM), 0);
    ASSERT_TRUE(monitor_.waitForFinished(kWaitMs));
}

// Thunderbird keeps its profiles apart from Firefox's: a profile made by the installed
// Thunderbird gets the key's module and authority while the key is plugged, and loses the
// authority on a pull (the module entry stays by design).
TEST_F(FirefoxProgram, ThunderbirdProfileGetsTheKeyAndLosesItOnAPull)
{
    const QString thunderbird = QStandardPaths::findExecutable(QStringLiteral("thunderbird"));
    if (thunderbird.isEmpty())
        GTEST_SKIP() << "Thunderbird is not installed";
    const Outcome made = RunTool(
        thunderbird, {QStringLiteral("--headless"), QStringLiteral("-CreateProfile"), QStringLiteral("mail")},
        FirefoxEnv());
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    // Where the installed Thunderbird keeps its profile list.
    const QString folder = root_ + QStringLiteral("/home/.thunderbird");
    QFile list(folder + QStringLiteral("/profiles.ini"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly)) << "Thunderbird wrote no " << list.fileName().toStdString();
    const auto m = QRegularExpression(QStringLiteral("Path=([^\\n]*\\.mail)\\n"))
                       .match(QString::fromUtf8(list.readAll()));
    ASSERT_TRUE(m.hasMatch());
    const QString profile = folder + QLatin1Char('/') + m.captured(1);

    StartMonitor();
    ASSERT_EQ(Simtoken({QStringLiteral("insert"), kDemoKey}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return LoadsModule(profile); }, kWaitMs))
        << ModuleList(profile) << OperationLog();
    EXPECT_TRUE(QTest::qWaitFor([&] { return HoldsIntermediate(profile); }, kWaitMs));
    EXPECT_TRUE(DemoCertificates(profile).isEmpty());

    ASSERT_EQ(Simtoken({QStringLiteral("remove"), kDemoKey}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !HoldsIntermediate(profile); }, kWaitMs)) << OperationLog();
    EXPECT_TRUE(LoadsModule(profile));

    ASSERT_GT(monitor_.processId(), 0) << "TokenTray ended by itself";
    ASSERT_EQ(::kill(static_cast<pid_t>(monitor_.processId()), SIGTERM), 0);
    ASSERT_TRUE(monitor_.waitForFinished(kWaitMs));
}

// Firefox logs in with the key on every fresh start: "Select Automatically" picks the key's
// certificate, which it sees through the module entry, and the PIN is asked once per start.
TEST_F(FirefoxProgram, LogsInWithTheKeyOnEveryFreshStart)
{
    for (const char *tool : {"openssl", "xdotool", "certutil"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
    }
    const QString profile = CreateProfile(QStringLiteral("login"));
    ASSERT_FALSE(profile.isEmpty());
    e2e::ClientAuthServer server;
    ASSERT_NO_FATAL_FAILURE(server.Start(root_, env_));
    ASSERT_NO_FATAL_FAILURE(PrepareLoginProfile(profile, server.ServerCa()));
    StartMonitor();
    ASSERT_EQ(Simtoken({QStringLiteral("insert"), kDemoKey}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return LoadsModule(profile); }, kWaitMs)) << ModuleList(profile);

    constexpr int kStarts = 3;
    int loggedIn = 0;
    for (int start = 1; start <= kStarts; ++start) {
        const bool ok = LogInOnce(profile, server);
        loggedIn += ok ? 1 : 0;
        EXPECT_TRUE(ok) << "start " << start << " did not log in\nserver:\n"
                        << server.Log().toStdString() << "\nfirefox:\n"
                        << Log(QStringLiteral("firefox.log"));
    }
    std::printf("Firefox logged in on %d of %d fresh starts\n", loggedIn, kStarts);

    ASSERT_GT(monitor_.processId(), 0) << "TokenTray ended by itself";
    ASSERT_EQ(::kill(static_cast<pid_t>(monitor_.processId()), SIGTERM), 0);
    ASSERT_TRUE(monitor_.waitForFinished(kWaitMs));
}

} // namespace
