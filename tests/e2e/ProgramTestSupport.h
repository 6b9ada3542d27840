// What the whole-program tests share: running a tool with a deadline, the private desktop
// (scripts/desktop-session.sh) that a test suite runs its programs in, and the monitor's own
// application folder for the browser tests.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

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
// trayer tray. It ends when its standard input closes.
class PrivateDesktop
{
public:
    // Starts it and reads what programs need to reach it (DISPLAY, DBUS_SESSION_BUS_ADDRESS and,
    // with the tray, TOKEN_TRAY_WINDOW); an empty environment when it did not start.
    void Start(bool withTray)
    {
        QStringList names{QStringLiteral("DISPLAY"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS")};
        if (withTray)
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
                return out.count('\n') >= names.size() || process_->state() == QProcess::NotRunning;
            },
            60000);
        for (const QByteArray &line : out.split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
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

// An application folder of the monitor's own (the built TokenTray with links to its libraries
// and data) with the given APPInfo.ini.
inline void MakeAppFolder(const QString &app, const QString &bin, const QString &appInfo)
{
    ASSERT_TRUE(QDir().mkpath(app));
    ASSERT_TRUE(QFile::copy(bin + QStringLiteral("/TokenTray"), app + QStringLiteral("TokenTray")));
    QFile::setPermissions(app + QStringLiteral("TokenTray"),
                          QFile::permissions(bin + QStringLiteral("/TokenTray")));
    for (const QString &name :
         QDir(bin).entryList({QStringLiteral("*.so*"), QStringLiteral("Languages"), QStringLiteral("res")}))
        QFile::link(bin + QLatin1Char('/') + name, app + name);
    QFile ini(app + QStringLiteral("APPInfo.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(appInfo.toUtf8());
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
