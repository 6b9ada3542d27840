// TokenTray with the installed Firefox (firefox-esr), in a private desktop: a profile made by
// Firefox itself gets the key's certificates and module; a profile Firefox has open when the key
// is plugged in is registered once Firefox quits, and one open when the key is pulled out is
// cleaned once it quits. Skipped when Firefox is not installed.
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
#include <unistd.h>

namespace {

using e2e::Outcome;

const QString kBin = QStringLiteral(TOKEN_BIN_DIR);
// The key's libraries that browsers load: in a sanitizer build a copy built without the
// sanitizers, as a browser cannot load a module built with them.
const QString kModuleDir = QStringLiteral(E2E_BROWSER_MODULE_DIR);
const QString kDemoKey = QStringLiteral("SIM0000000000001");
const QString kFingerKey = QStringLiteral("SIM0000000000002");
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

    std::string OperationLog() const
    {
        std::string all;
        for (const QString &file : QDir(root_ + QStringLiteral("/log")).entryList(QDir::Files))
            all += Log(QStringLiteral("log/") + file);
        return all;
    }

    // The demo key's end-entity certificates in the database of a folder, sorted.
    QStringList DemoCertificates(const QString &dir) const
    {
        if (!QFileInfo::exists(dir + QStringLiteral("/cert9.db")))
            return {};
        const Outcome list =
            RunTool(QStringLiteral("certutil"),
                    {QStringLiteral("-L"), QStringLiteral("-d"), QStringLiteral("sql:") + dir}, env_);
        QStringList names;
        static const QRegularExpression row(QStringLiteral("^(Demo User(?:.*\\S)?)\\s+\\S*,\\S*,\\S*\\s*$"));
        for (const QString &line : list.output.split(QLatin1Char('\n'))) {
            const auto m = row.match(line);
            if (m.hasMatch())
                names << m.captured(1);
        }
        names.sort();
        return names;
    }

    static QStringList Expected()
    {
        return {QStringLiteral("Demo User"), QStringLiteral("Demo User"), QStringLiteral("Demo User EC"),
                QStringLiteral("Demo User Expired"), QStringLiteral("Demo User Expiring")};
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
    const QStringList expected = Expected();

    // Plugged in while Firefox has one profile open: the other profile is registered at once,
    // the open one is left alone.
    ASSERT_EQ(Simtoken({QStringLiteral("insert"), kDemoKey}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return DemoCertificates(closed) == expected; }, kWaitMs))
        << DemoCertificates(closed).join(QLatin1Char('|')).toStdString();
    // The module goes in after the certificates.
    EXPECT_TRUE(QTest::qWaitFor([&] { return LoadsModule(closed); }, kWaitMs)) << ModuleList(closed);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return OperationLog().find("is open: it is brought up to date when Firefox quits") !=
                   std::string::npos;
        },
        kWaitMs))
        << OperationLog();
    EXPECT_TRUE(DemoCertificates(open).isEmpty());
    EXPECT_FALSE(LoadsModule(open));

    // Firefox quits: the open profile gets the certificates and the module.
    QuitFirefox(open);
    EXPECT_TRUE(QTest::qWaitFor([&] { return DemoCertificates(open) == expected; }, kWaitMs))
        << DemoCertificates(open).join(QLatin1Char('|')).toStdString() << OperationLog();
    // The module goes in after the certificates.
    EXPECT_TRUE(QTest::qWaitFor([&] { return LoadsModule(open); }, kWaitMs)) << ModuleList(open);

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
    EXPECT_TRUE(QTest::qWaitFor([&] { return DemoCertificates(closed).isEmpty(); }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const std::string log = OperationLog();
            std::size_t n = 0;
            for (auto at = log.find("is open:"); at != std::string::npos; at = log.find("is open:", at + 1))
                ++n;
            return n > marks;
        },
        kWaitMs));
    EXPECT_EQ(DemoCertificates(open), expected) << "changed while Firefox held it";
    QuitFirefox(open);
    EXPECT_TRUE(QTest::qWaitFor([&] { return DemoCertificates(open).isEmpty(); }, kWaitMs))
        << DemoCertificates(open).join(QLatin1Char('|')).toStdString() << OperationLog();

    ASSERT_GT(monitor_.processId(), 0) << "TokenTray ended by itself";
    ASSERT_EQ(::kill(static_cast<pid_t>(monitor_.processId()), SIGTERM), 0);
    ASSERT_TRUE(monitor_.waitForFinished(kWaitMs));
}

} // namespace
