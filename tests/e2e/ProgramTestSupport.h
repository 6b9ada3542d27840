// What the whole-program tests share: running a tool with a deadline, an X server of a test's own
// (Xvfb) or the private desktop (scripts/desktop-session.sh) that a test suite runs its programs
// in, the programs' own application folder, their operation log, and reading back the windows and
// an NSS database as a person would (xdotool, certutil).
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace e2e {

struct Outcome
{
    int exitCode = -1;
    QString output;
};

// Runs a tool to its end (killed after waitMs) with its output and errors together.
inline Outcome RunTool(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                       int waitMs)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Outcome o;
    if (!p.waitForFinished(waitMs)) {
        p.kill();
        p.waitForFinished(5000);
        o.output = QStringLiteral("did not finish");
        return o;
    }
    o.output = QString::fromUtf8(p.readAll());
    o.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return o;
}

// Writes text to the file at path, replacing what was there.
inline void WriteFile(const QString &path, const QString &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text.toUtf8());
}

// The operation log the programs wrote into folder (their KEYLOG_DIR), all files as one text.
inline QString LogText(const QString &folder)
{
    QString text;
    for (const QString &name : QDir(folder).entryList(QDir::Files)) {
        QFile f(folder + QLatin1Char('/') + name);
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

// Starts Xvfb on a display it picks itself (it writes the display's number on standard output)
// and sets display to that display's name (":N").
inline void StartXvfb(QProcess &xserver, QString &display)
{
    xserver.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                   QStringLiteral("1024x768x24")});
    ASSERT_TRUE(xserver.waitForStarted(10000));
    QByteArray out;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            xserver.waitForReadyRead(100);
            out += xserver.readAllStandardOutput();
            return out.contains('\n') || xserver.state() == QProcess::NotRunning;
        },
        20000));
    display = QLatin1Char(':') + QString::fromLatin1(out.trimmed());
    ASSERT_GT(display.size(), 1);
}

// The first visible window whose title matches the pattern (xdotool search), or an empty string.
inline QString FindWindow(const QString &title, const QProcessEnvironment &env, int waitMs)
{
    const Outcome found =
        RunTool(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title},
                env, waitMs);
    return found.exitCode == 0 ? found.output.section(QLatin1Char('\n'), 0, 0).trimmed() : QString();
}

// The nicknames of the certificates in the NSS database in folder, one per certificate, as
// certutil lists them; none when the folder holds no database yet.
inline QStringList NssNicknames(const QString &folder, const QProcessEnvironment &env, int waitMs)
{
    if (!QFileInfo::exists(folder + QStringLiteral("/cert9.db")))
        return {};
    const Outcome list =
        RunTool(QStringLiteral("certutil"),
                {QStringLiteral("-L"), QStringLiteral("-d"), QStringLiteral("sql:") + folder}, env, waitMs);
    QStringList names;
    // Three lines of column titles, then a row per certificate: its nickname, then its trust.
    static const QRegularExpression row(QStringLiteral("^(.*\\S)\\s+\\S*,\\S*,\\S*\\s*$"));
    for (const QString &line : list.output.split(QLatin1Char('\n')).mid(3)) {
        const auto m = row.match(line);
        if (m.hasMatch())
            names << m.captured(1);
    }
    return names;
}

// A home of its own below root for the programs a test runs, and the environment that points
// them there and at the private desktop: settings, NSS database, runtime folder, cache and the
// simulated key's store (root/store), the X11 platform of the desktop.
inline void MakePrivateHome(const QString &root, const QProcessEnvironment &desktop, QProcessEnvironment &env)
{
    QDir(root).removeRecursively();
    env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"home", "config", "data", "runtime", "cache"})
        ASSERT_TRUE(QDir().mkpath(root + QLatin1Char('/') + QLatin1String(name)));
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("SIMTOKEN_HOME"), root + QStringLiteral("/store"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const QString &name : desktop.keys())
        env.insert(name, desktop.value(name));
}

// Waits until the started monitor takes commands on its channel (or has ended); true when it runs.
inline bool WaitUntilMonitorTakesCommands(const QProcess &monitor, const QString &bin,
                                          const QProcessEnvironment &env, int waitMs)
{
    (void)QTest::qWaitFor(
        [&] {
            return monitor.state() == QProcess::NotRunning ||
                   RunTool(
                       bin + QStringLiteral("/tokenctl"),
                       {QStringLiteral("send"), QStringLiteral("tk8800_TrayIcon"), QStringLiteral("e2e: up")},
                       env, waitMs)
                           .exitCode == 0;
        },
        waitMs);
    return monitor.state() == QProcess::Running;
}

// A private desktop for one test suite: Xvfb, a session bus, dunst and, unless left out, the
// trayer tray (or, with statusNotifierTray, xfce4-panel's StatusNotifierItem tray). It ends when
// its standard input closes.
class PrivateDesktop
{
public:
    // Starts it and reads what programs need to reach it (DISPLAY, DBUS_SESSION_BUS_ADDRESS and,
    // with the trayer tray, TOKEN_TRAY_WINDOW); an empty environment when it did not start.
    void Start(bool withTray, bool statusNotifierTray = false)
    {
        QStringList names{QStringLiteral("DISPLAY"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS")};
        if (withTray && !statusNotifierTray)
            names << QStringLiteral("TOKEN_TRAY_WINDOW");
        QString format;
        QString values;
        for (const QString &name : names) {
            format += name + QStringLiteral("=%s\\n");
            values += QStringLiteral(" \"$") + name + QLatin1Char('"');
        }
        QStringList args;
        if (!withTray)
            args << QStringLiteral("--no-tray");
        else if (statusNotifierTray)
            args << QStringLiteral("--sni-tray");
        args << QStringLiteral("bash") << QStringLiteral("-c")
             << QStringLiteral("printf '%1'%2; exec cat > /dev/null").arg(format, values);
        env_ = QProcessEnvironment();
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->start(QStringLiteral(TOKEN_SOURCE_DIR "/scripts/desktop-session.sh"), args);
        QByteArray out;
        (void)QTest::qWaitFor(
            [&] {
                process_->waitForReadyRead(50);
                out += process_->readAllStandardOutput();
                // Services the bus starts may write to the same output: only the names count.
                qsizetype found = 0;
                for (const QString &name : names)
                    found += out.startsWith((name + QLatin1Char('=')).toUtf8()) ||
                                     out.contains('\n' + (name + QLatin1Char('=')).toUtf8())
                                 ? 1
                                 : 0;
                return (found == names.size() && out.endsWith('\n')) ||
                       process_->state() == QProcess::NotRunning;
            },
            60000);
        for (const QByteArray &line : out.split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0 && names.contains(QString::fromUtf8(line.left(eq))))
                env_.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
        }
    }

    void Stop()
    {
        if (!process_)
            return;
        process_->closeWriteChannel();
        if (!process_->waitForFinished(20000)) {
            process_->terminate();
            process_->waitForFinished(10000);
        }
        process_.reset();
    }

    const QProcessEnvironment &Environment() const { return env_; }
    bool Started() const { return !env_.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).isEmpty(); }

private:
    std::unique_ptr<QProcess> process_;
    QProcessEnvironment env_;
};

// A TLS server for the browser tests: `openssl s_server` on a free port of localhost that requires
// a client certificate issued by the simulated key's authority (the store under root/store) and
// logs each client certificate and request to root/server.log. Its own certificate for
// "localhost" is issued by an authority of the test's own (root/tls/server-ca.pem), which a
// browser trusts when told to. Its standard input stays open: it ends when that closes.
class ClientAuthServer
{
public:
    // Starts it; port() is 0 when it did not start (the failure is said as a test failure).
    void Start(const QString &root, const QProcessEnvironment &env)
    {
        root_ = root;
        const QString tls = root + QStringLiteral("/tls/");
        ASSERT_TRUE(QDir().mkpath(tls));
        auto openssl = [&](const QStringList &args) {
            const Outcome o = RunTool(QStringLiteral("openssl"), args, env, 60000);
            EXPECT_EQ(o.exitCode, 0) << o.output.toStdString();
            return o.exitCode == 0;
        };
        const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes")};
        ASSERT_TRUE(openssl({QStringLiteral("x509"), QStringLiteral("-inform"), QStringLiteral("DER"),
                             QStringLiteral("-in"), root + QStringLiteral("/store/ca/ca-cert.der"),
                             QStringLiteral("-out"), tls + QStringLiteral("ca.pem")}));
        ASSERT_TRUE(openssl(
            QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
            QStringList{QStringLiteral("-keyout"), tls + QStringLiteral("server-ca.key"),
                        QStringLiteral("-out"), tls + QStringLiteral("server-ca.pem"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=E2E Server CA"), QStringLiteral("-days"),
                        QStringLiteral("2"), QStringLiteral("-addext"),
                        QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                        QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}));
        ASSERT_TRUE(openssl(
            QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
            QStringList{QStringLiteral("-CA"), tls + QStringLiteral("server-ca.pem"),
                        QStringLiteral("-CAkey"), tls + QStringLiteral("server-ca.key"),
                        QStringLiteral("-keyout"), tls + QStringLiteral("server.key"), QStringLiteral("-out"),
                        tls + QStringLiteral("server.pem"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=localhost"), QStringLiteral("-days"), QStringLiteral("1"),
                        QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost"),
                        QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:FALSE")}));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(root + QStringLiteral("/server.log"));
        // A group of its own, so that it ends with its children and never with the test.
        process_.setChildProcessModifier([] { ::setpgid(0, 0); });
        // Port 0: the system picks a free port, which the server prints ("ACCEPT host:port").
        process_.start(QStringLiteral("openssl"),
                       {QStringLiteral("s_server"), QStringLiteral("-accept"), QStringLiteral("localhost:0"),
                        QStringLiteral("-cert"), tls + QStringLiteral("server.pem"), QStringLiteral("-key"),
                        tls + QStringLiteral("server.key"), QStringLiteral("-Verify"), QStringLiteral("1"),
                        QStringLiteral("-verify_return_error"), QStringLiteral("-CAfile"),
                        tls + QStringLiteral("ca.pem")});
        ASSERT_TRUE(process_.waitForStarted(60000));
        static const QRegularExpression accept(QStringLiteral("^ACCEPT \\S+:(\\d+)$"),
                                               QRegularExpression::MultilineOption);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto m = accept.match(QString::fromUtf8(Log()));
                port_ = m.hasMatch() ? m.captured(1).toInt() : 0;
                return port_ > 0 || process_.state() == QProcess::NotRunning;
            },
            60000));
        ASSERT_GT(port_, 0) << Log().toStdString();
    }

    ~ClientAuthServer() { Stop(); }

    void Stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        // A process id of 0 would signal the test's own process group.
        if (const qint64 pid = process_.processId(); pid > 0)
            ::kill(-static_cast<pid_t>(pid), SIGKILL);
        process_.waitForFinished(10000);
    }

    int port() const { return port_; }
    QString Url() const { return QStringLiteral("https://localhost:%1/").arg(port_); }
    QString ServerCa() const { return root_ + QStringLiteral("/tls/server-ca.pem"); }
    QProcess &Process() { return process_; }

    QByteArray Log() const
    {
        QFile f(root_ + QStringLiteral("/server.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // How many times a client logged in with a certificate of the key ("Demo User") and then sent
    // its page request.
    int Logins() const
    {
        static const QRegularExpression login(
            QStringLiteral("^subject=.*CN ?= ?Demo User.*$[\\s\\S]*?^GET / HTTP/1\\.1\\r?$"),
            QRegularExpression::MultilineOption);
        int n = 0;
        for (auto it = login.globalMatch(QString::fromUtf8(Log())); it.hasNext(); it.next())
            ++n;
        return n;
    }

private:
    QString root_;
    QProcess process_;
    int port_ = 0;
};

// An application folder of the programs' own (copies of the built programs, TokenTray unless
// said otherwise, with links to their libraries and data) with the given APPInfo.ini (none when
// empty: the test writes it).
inline void MakeAppFolder(const QString &app, const QString &bin, const QString &appInfo,
                          const QStringList &programs = {QStringLiteral("TokenTray")})
{
    ASSERT_TRUE(QDir().mkpath(app));
    for (const QString &program : programs) {
        ASSERT_TRUE(QFile::copy(bin + QLatin1Char('/') + program, app + program));
        QFile::setPermissions(app + program, QFile::permissions(bin + QLatin1Char('/') + program));
    }
    for (const QString &name :
         QDir(bin).entryList({QStringLiteral("*.so*"), QStringLiteral("Languages"), QStringLiteral("res")}))
        QFile::link(bin + QLatin1Char('/') + name, app + name);
    if (!appInfo.isEmpty())
        WriteFile(app + QStringLiteral("APPInfo.ini"), appInfo);
}

// An application folder of the monitor's own whose APPInfo.ini names the key's libraries in
// moduleDir: the ones a browser can load.
inline void MakeBrowserAppFolder(const QString &app, const QString &bin, const QString &moduleDir)
{
    MakeAppFolder(
        app, bin,
        QStringLiteral("[APPLib]\nPKCS11Lib=%1/libsimtoken-pkcs11.so\nCSPLib=%1/libsimtoken-pkcs11.so\n"
                       "SKFLib=%1/libsimtoken-skf.so\nCSPName=simtoken\n"
                       "[UserInfo]\nCfgPath=TokenTrayE2E\n[APPFlag]\nPID=0x3000|0x3001\nRegCertMode=0\n")
            .arg(moduleDir));
}

} // namespace e2e
