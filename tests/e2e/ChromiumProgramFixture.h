// The whole-program tests' fixture for TokenTray with the installed Chromium, in a private desktop
// (scripts/desktop-session.sh): a key goes in, the monitor registers its certificates and module
// in the user's NSS database, and Chromium logs in with one of them to a local `openssl s_server`
// that requires a client certificate; the PIN is typed into Chromium's own dialog with xdotool.
// The certificate is chosen either by Chromium's managed policy, written for the test and removed
// after it (only when the test runs as root, as in CI), or in Chromium's certificate chooser
// answered with keys, which changes nothing outside the test's own folders. A test program sets
// the key's face: the monitor's application folder, the module it registers and how the key goes
// in. Skipped when Chromium is not installed. Included by one test program each.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include "ProgramTestSupport.h"

#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

using e2e::Outcome;

const QString kBin = QStringLiteral(TOKEN_BIN_DIR);
const QString kDemoKey = QStringLiteral("SIM0000000000001");
const QString kFingerKey = QStringLiteral("SIM0000000000002");
const QString kUserPin = QStringLiteral("12345678");
// The authority that issues the simulated key's certificates.
const QString kKeyIssuer = QStringLiteral("Simtoken Demo Root CA");
// Chromium's PIN dialog (its UI language is fixed to English below).
const QString kPinDialog = QStringLiteral("^Unlock Security Device$");
// Chromium's browser windows: "<page title> - Chromium".
const QString kBrowserWindow = QStringLiteral(" - Chromium$");
// Generous: two cores are shared by many builds and tests, and Chromium starts slowly.
constexpr int kWaitMs = 60000;

Outcome RunTool(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    return e2e::RunTool(program, args, env, kWaitMs);
}

// Starts `process` in a process group of its own, so that it and everything it starts can be
// ended together without touching the test's own group.
void StartInOwnGroup(QProcess &process, const QString &program, const QStringList &args)
{
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start(program, args);
}

// Ends the process group that StartInOwnGroup made.
void EndGroup(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // A process id of 0 would signal the test's own process group.
    if (const qint64 pid = process.processId(); pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
    process.waitForFinished(10000);
}

// Chromium's managed policy for one test run: a file of its own in Chromium's policy folder,
// removed again when the test ends however it ends, with the folders it had to create.
class ManagedPolicy
{
public:
    explicit ManagedPolicy(const QByteArray &json)
    {
        const QString root = QStringLiteral("/etc/chromium");
        for (const QString &dir :
             {root, root + QStringLiteral("/policies"), root + QStringLiteral("/policies/managed")}) {
            if (QFileInfo::exists(dir))
                continue;
            if (!QDir().mkdir(dir))
                return;
            made_.prepend(dir);
        }
        file_ = root + QStringLiteral("/policies/managed/tokentray-e2e-%1.json").arg(::getpid());
        QFile f(file_);
        written_ = f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(json) == json.size();
        f.close();
        // As policy files are: readable by all, writable by root only.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    ~ManagedPolicy()
    {
        if (!file_.isEmpty())
            QFile::remove(file_);
        for (const QString &dir : made_)
            QDir().rmdir(dir); // only when empty: another run may have put its own file there
    }
    ManagedPolicy(const ManagedPolicy &) = delete;
    ManagedPolicy &operator=(const ManagedPolicy &) = delete;

    bool written() const { return written_; }
    QString file() const { return file_; }

private:
    QString file_;
    QStringList made_;
    bool written_ = false;
};

// How the certificate is chosen: by Chromium's managed policy, or in its chooser with keys.
enum class Choice
{
    ByPolicy,
    InChooser
};

class ChromiumProgramFixture : public ::testing::Test
{
protected:
    // TokenTray registers the key, Chromium logs in to the server with its certificate (chosen
    // as choice says), the PIN typed into Chromium's dialog.
    void LogIn(Choice choice);

    // What a key's face sets: the monitor's application folder (its APPInfo.ini names the
    // module), the module library the monitor registers in the NSS database, and how the key
    // goes in.
    virtual void MakeApplicationFolder(const QString &app) = 0;
    virtual QString ModuleLibrary() const = 0;
    virtual bool PlugIn() = 0;
    // How many PIN dialogs Chromium may show for one login: one, or two for a key that wants
    // the user's consent (the PIN again) before each signature.
    virtual int PinPrompts() const { return 1; }
    // What a test sets up in the private home before the monitor starts, and checks once the
    // monitor registered the key and once it ended (nothing here).
    virtual void BeforeMonitorStarts() {}
    virtual void AfterRegistration() {}
    virtual void AfterMonitorEnded() {}

    static void SetUpTestSuite()
    {
        chromium_ = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium_.isEmpty())
            return;
        desktop_.Start(true);
    }

    static void TearDownTestSuite() { desktop_.Stop(); }

    void SetUp() override
    {
        if (chromium_.isEmpty())
            GTEST_SKIP() << "Chromium is not installed";
        for (const char *tool : {"openssl", "xdotool", "certutil"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
        }
        ASSERT_TRUE(desktop_.Started()) << "the private desktop did not start";
        // A folder of its own per test: home, key store, server, Chromium profile.
        static int testNumber = 0;
        root_ = qEnvironmentVariable("TOKEN_TEST_ROOT", QDir::tempPath()) +
                QStringLiteral("/cr%1").arg(++testNumber);
        ASSERT_NO_FATAL_FAILURE(e2e::MakePrivateHome(root_, desktop_.Environment(), env_));
        for (const char *name : {"log", "tls"})
            ASSERT_TRUE(QDir().mkpath(root_ + QLatin1Char('/') + QLatin1String(name)));
        env_.insert(QStringLiteral("KEYLOG_DIR"), root_ + QStringLiteral("/log"));
        env_.remove(QStringLiteral("WAYLAND_DISPLAY"));
        app_ = root_ + QStringLiteral("/app/");
        ASSERT_NO_FATAL_FAILURE(MakeApplicationFolder(app_));
        ASSERT_EQ(Simtoken({QStringLiteral("demo")}), 0);
        for (const QString &key : {kDemoKey, kFingerKey})
            ASSERT_EQ(Simtoken({QStringLiteral("remove"), key}), 0);
    }

    void TearDown() override
    {
        for (QProcess *p : {&chromiumRun_, &monitor_})
            EndGroup(*p);
        server_.Stop();
        if (root_.isEmpty())
            return;
        // Chromium's crash handler leaves the group (it starts a session of its own); it names
        // the test's profile folder.
        const QByteArray marker = QFile::encodeName(root_) + "/chromium";
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool isPid = false;
            const int pid = entry.toInt(&isPid);
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (isPid && pid > 1 && pid != static_cast<int>(::getpid()) &&
                cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(marker))
                ::kill(pid, SIGKILL);
        }
    }

    int Simtoken(const QStringList &args) const
    {
        return RunTool(kBin + QStringLiteral("/simtoken"), args, env_).exitCode;
    }

    std::string Log(const QString &name) const
    {
        QFile f(root_ + QLatin1Char('/') + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }

    std::string OperationLog() const { return e2e::LogText(root_ + QStringLiteral("/log")).toStdString(); }

    QString NssDatabase() const { return root_ + QStringLiteral("/home/.pki/nssdb"); }

    // The demo key's end-entity certificates in the user's NSS database.
    QString DemoCertificates() const
    {
        return e2e::NssNicknames(NssDatabase(), env_, kWaitMs)
            .filter(QRegularExpression(QStringLiteral("^Demo User")))
            .join(QLatin1Char('|'));
    }

    // The user's NSS database loads the module the monitor registers.
    bool LoadsModule() const
    {
        QFile f(NssDatabase() + QStringLiteral("/pkcs11.txt"));
        return f.open(QIODevice::ReadOnly) &&
               f.readAll().contains("library=" + QFile::encodeName(ModuleLibrary()) + "\n");
    }

    void StartMonitor()
    {
        monitor_.setProcessEnvironment(env_);
        monitor_.setProcessChannelMode(QProcess::ForwardedChannels);
        StartInOwnGroup(monitor_, app_ + QStringLiteral("TokenTray"), {});
        ASSERT_TRUE(monitor_.waitForStarted(kWaitMs));
        // It takes commands once it is up.
        ASSERT_TRUE(e2e::WaitUntilMonitorTakesCommands(monitor_, kBin, env_, kWaitMs));
    }

    // The TLS server that requires a client certificate of the key.
    void StartServer() { server_.Start(root_, env_); }

    QString Url() const { return server_.Url(); }

    // The policy that has Chromium choose the key's certificate for this server by itself.
    QByteArray AutoSelectPolicy() const
    {
        const QJsonObject rule{
            {QStringLiteral("pattern"), Url().chopped(1)},
            {QStringLiteral("filter"),
             QJsonObject{{QStringLiteral("ISSUER"), QJsonObject{{QStringLiteral("CN"), kKeyIssuer}}},
                         {QStringLiteral("SUBJECT"),
                          QJsonObject{{QStringLiteral("CN"), QStringLiteral("Demo User")}}}}}};
        const QJsonObject policy{
            {QStringLiteral("AutoSelectCertificateForUrls"),
             QJsonArray{QString::fromUtf8(QJsonDocument(rule).toJson(QJsonDocument::Compact))}}};
        return QJsonDocument(policy).toJson();
    }

    // Chromium on the server's address, headful on the private desktop, with a profile folder of
    // its own and nothing that reaches out to the network.
    void StartChromium()
    {
        QProcessEnvironment env = env_;
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en_US:en"));
        chromiumRun_.setProcessEnvironment(env);
        chromiumRun_.setProcessChannelMode(QProcess::MergedChannels);
        chromiumRun_.setStandardOutputFile(root_ + QStringLiteral("/chromium.log"));
        StartInOwnGroup(
            chromiumRun_, chromium_,
            {QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
             QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
             QStringLiteral("--no-default-browser-check"), QStringLiteral("--disable-background-networking"),
             QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
             QStringLiteral("--disable-extensions"), QStringLiteral("--disable-default-apps"),
             QStringLiteral("--password-store=basic"), QStringLiteral("--ignore-certificate-errors"),
             QStringLiteral("--window-position=0,0"), QStringLiteral("--window-size=1000,700"),
             QStringLiteral("--user-data-dir=") + root_ + QStringLiteral("/chromium"), Url()});
        ASSERT_TRUE(chromiumRun_.waitForStarted(kWaitMs));
    }

    // The first visible window whose title matches, or an empty string.
    QString FindWindow(const QString &title) const { return e2e::FindWindow(title, env_, kWaitMs); }

    bool Xdotool(const QStringList &args) const
    {
        return RunTool(QStringLiteral("xdotool"), args, env_).exitCode == 0;
    }

    // Text typed into a window after giving it the keyboard (there is no window manager), then
    // Return. Two commands: xdotool's `type` takes all its remaining arguments as text.
    bool TypeInto(const QString &window, const QString &text) const
    {
        return Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) &&
               Xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}) &&
               Xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    }

    // A key for the browser window, which takes keys while it has the keyboard and the pointer is
    // over it. Separate commands again: a key chained after a window command would go to that
    // window as a synthetic event, which Chromium ignores.
    bool PressInBrowser(const QString &window, const QString &key) const
    {
        return Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) &&
               Xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("40"),
                        QStringLiteral("40")}) &&
               Xdotool({QStringLiteral("key"), key});
    }

    // The server accepted a client certificate of the key and then got the page request.
    bool LoggedIn() const { return server_.Logins() > 0; }

    static QString chromium_;
    static e2e::PrivateDesktop desktop_;
    QString root_;
    QString app_;
    QProcessEnvironment env_;
    QProcess monitor_;
    e2e::ClientAuthServer server_;
    QProcess chromiumRun_;
};

QString ChromiumProgramFixture::chromium_;
e2e::PrivateDesktop ChromiumProgramFixture::desktop_;

void ChromiumProgramFixture::LogIn(Choice choice)
{
    ASSERT_NO_FATAL_FAILURE(BeforeMonitorStarts());
    StartMonitor();
    ASSERT_TRUE(PlugIn());
    // The monitor registers the key in the user's NSS database: certificates, then the module.
    ASSERT_TRUE(QTest::qWaitFor([&] { return LoadsModule(); }, kWaitMs))
        << Log(QStringLiteral("home/.pki/nssdb/pkcs11.txt")) << OperationLog();
    ASSERT_TRUE(DemoCertificates().contains(QStringLiteral("Demo User"))) << DemoCertificates().toStdString();
    ASSERT_NO_FATAL_FAILURE(AfterRegistration());

    ASSERT_NO_FATAL_FAILURE(StartServer());
    std::unique_ptr<ManagedPolicy> policy;
    if (choice == Choice::ByPolicy) {
        policy = std::make_unique<ManagedPolicy>(AutoSelectPolicy());
        ASSERT_TRUE(policy->written()) << "cannot write " << policy->file().toStdString();
    }
    ASSERT_NO_FATAL_FAILURE(StartChromium());

    QString pinDialog;
    if (choice == Choice::InChooser) {
        // The chooser is part of the browser window (no window of its own): Return takes the
        // preselected certificate once it shows. With the key's certificates public the PIN is
        // asked only after a certificate was chosen, so no PIN dialog comes before the first key;
        // a PIN asked to list the certificates would come right after Chromium broke off its
        // first handshake to choose one.
        QString browser;
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !(browser = FindWindow(kBrowserWindow)).isEmpty(); }, kWaitMs))
            << Log(QStringLiteral("chromium.log"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return server_.Log().toStdString().find("unexpected eof") != std::string::npos; }, kWaitMs))
            << "Chromium was not asked for a client certificate\n"
            << server_.Log().toStdString();
        EXPECT_TRUE(FindWindow(kPinDialog).isEmpty()) << "the PIN was asked before a certificate was chosen";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (!(pinDialog = FindWindow(kPinDialog)).isEmpty())
                    return true;
                PressInBrowser(browser, QStringLiteral("Return"));
                return QTest::qWaitFor([&] { return !FindWindow(kPinDialog).isEmpty(); }, 10000);
            },
            kWaitMs));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(pinDialog = FindWindow(kPinDialog)).isEmpty(); }, kWaitMs))
        << "no PIN dialog\n"
        << Log(QStringLiteral("chromium.log"));
    ASSERT_TRUE(TypeInto(pinDialog, kUserPin));
    // A key whose signatures each want the user's consent asks the PIN again before the
    // signature: a new dialog, answered once the first one has gone.
    int pinsTyped = 1;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            if (LoggedIn())
                return true;
            const QString dialog = FindWindow(kPinDialog);
            if (dialog.isEmpty())
                pinDialog.clear();
            else if (dialog != pinDialog && pinsTyped < PinPrompts() && TypeInto(dialog, kUserPin)) {
                pinDialog = dialog;
                ++pinsTyped;
            }
            return false;
        },
        kWaitMs))
        << pinsTyped << " PIN dialogs answered\nserver:\n"
        << server_.Log().toStdString() << "\nchromium:\n"
        << Log(QStringLiteral("chromium.log"));

    ASSERT_GT(monitor_.processId(), 0) << "TokenTray ended by itself";
    ASSERT_EQ(::kill(static_cast<pid_t>(monitor_.processId()), SIGTERM), 0);
    ASSERT_TRUE(monitor_.waitForFinished(kWaitMs));
    AfterMonitorEnded();
}

} // namespace
