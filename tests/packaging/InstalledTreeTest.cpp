// The installed tree as a user's system sees it: this build installed into a private prefix,
// then its programs must load their libraries from the installed folder, APPInfo.ini must name
// the installed libraries, p11-kit must accept the module file, the desktop entry must name
// what was installed, and TokenDesk started through `tokendesk` on PATH must find its keys.
#include "APPInfoAPI.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <tuple>
#include <unistd.h>

namespace {

const QString kBuildDir = QStringLiteral(TOKEN_BUILD_DIR);
const QString kModuleName = QStringLiteral(TOKEN_P11KIT_MODULE_NAME);
struct Outcome
{
    int exitCode = -1;
    QString output;
};

Outcome RunProgram(const QString &program, const QStringList &args,
                   const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                   int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Outcome run;
    if (!p.waitForStarted(10000)) {
        run.output = p.errorString();
        return run;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        run.output = QStringLiteral("timed out: ") + QString::fromLocal8Bit(p.readAll());
        return run;
    }
    run.output = QString::fromLocal8Bit(p.readAll());
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

QString ReadText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool IsElf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.read(4) == QByteArray("\x7f"
                                                                  "ELF",
                                                                  4);
}

// One value of a desktop entry's group (by default [Desktop Entry]).
QString DesktopValue(const QString &text, const QString &key,
                     const QString &group = QStringLiteral("Desktop Entry"))
{
    const qsizetype start = text.indexOf(QStringLiteral("[") + group + QStringLiteral("]\n"));
    if (start < 0)
        return QString();
    QString body = text.mid(start + group.size() + 3);
    const qsizetype next = body.indexOf(QStringLiteral("\n["));
    if (next >= 0)
        body.truncate(next + 1);
    const QRegularExpression re(QStringLiteral("^%1=(.*)$").arg(QRegularExpression::escape(key)),
                                QRegularExpression::MultilineOption);
    const auto m = re.match(body);
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

class InstalledTree : public ::testing::Test
{
protected:
    // One installation serves every test of this program.
    static void SetUpTestSuite()
    {
        if (!prefix_.isEmpty())
            return;
        root_ = qEnvironmentVariable("TOKEN_TEST_ROOT", QDir::tempPath()) + QStringLiteral("/packaging");
        prefix_ = root_ + QStringLiteral("/prefix");
        appDir_ = prefix_ + QStringLiteral("/") + QStringLiteral(TOKEN_INSTALL_APPDIR);
        QDir(root_).removeRecursively();
        QDir().mkpath(root_);
        install_ = RunProgram(QStringLiteral(TOKEN_CMAKE_COMMAND),
                              {QStringLiteral("--install"), kBuildDir, QStringLiteral("--prefix"), prefix_});
    }

    void SetUp() override { ASSERT_EQ(install_.exitCode, 0) << install_.output.toStdString(); }

    static QString root_, prefix_, appDir_;
    static Outcome install_;
};

QString InstalledTree::root_;
QString InstalledTree::prefix_;
QString InstalledTree::appDir_;
Outcome InstalledTree::install_;

TEST_F(InstalledTree, ProgramsAndLibrariesLoadTheProjectLibrariesFromTheInstalledFolder)
{
    const QStringList projectLibraries =
        QDir(kBuildDir + QStringLiteral("/bin")).entryList({QStringLiteral("*.so")}, QDir::Files);
    ASSERT_FALSE(projectLibraries.isEmpty());
    QStringList elfFiles;
    for (const QString &name : QDir(appDir_).entryList(QDir::Files)) {
        if (IsElf(appDir_ + QLatin1Char('/') + name))
            elfFiles << name;
    }
    for (const QString &expected :
         {QStringLiteral("TokenDesk"), QStringLiteral("tokenctl"), QStringLiteral("simtoken"),
          QStringLiteral("libVantor.so"), QStringLiteral("libsimtoken-pkcs11.so"),
          QStringLiteral("libsimtoken-skf.so")})
        EXPECT_TRUE(elfFiles.contains(expected)) << expected.toStdString();
    EXPECT_TRUE(elfFiles.contains(QStringLiteral("TokenTray")));

    for (const QString &name : elfFiles) {
        SCOPED_TRACE(name.toStdString());
        const QString path = appDir_ + QLatin1Char('/') + name;
        const Outcome ldd = RunProgram(QStringLiteral("ldd"), {path});
        ASSERT_EQ(ldd.exitCode, 0) << ldd.output.toStdString();
        EXPECT_FALSE(ldd.output.contains(QStringLiteral("not found"))) << ldd.output.toStdString();
        // A project library must come from the installed folder, never from the build tree.
        for (const QString &line : ldd.output.split(QLatin1Char('\n'))) {
            for (const QString &lib : projectLibraries) {
                if (line.trimmed().startsWith(lib + QStringLiteral(" => "))) {
                    EXPECT_TRUE(line.contains(QStringLiteral(" => ") + appDir_ + QLatin1Char('/') + lib))
                        << line.toStdString();
                }
            }
        }
        const Outcome dynamic = RunProgram(QStringLiteral("readelf"), {QStringLiteral("-d"), path});
        ASSERT_EQ(dynamic.exitCode, 0) << dynamic.output.toStdString();
        EXPECT_FALSE(dynamic.output.contains(kBuildDir)) << dynamic.output.toStdString();
    }
    // Benchmarks and fuzzers built into bin are not shipped.
    EXPECT_FALSE(QFileInfo::exists(appDir_ + QStringLiteral("/vantor_bench")));
}

TEST_F(InstalledTree, AppInfoIsTheGeneratedOneWithTheInstalledFolder)
{
    const QString installedText = ReadText(appDir_ + QStringLiteral("/APPInfo.ini"));
    ASSERT_FALSE(installedText.isEmpty());
    // Same keys and values as the build's generated copy; only the folder differs.
    QString expected = ReadText(kBuildDir + QStringLiteral("/data/APPInfo.ini"));
    ASSERT_FALSE(expected.isEmpty());
    expected.replace(kBuildDir + QStringLiteral("/bin"), appDir_);
    EXPECT_EQ(installedText.toStdString(), expected.toStdString());

    TAPPInfo info;
    ASSERT_EQ(ReadAPPInfo(appDir_ + QStringLiteral("/APPInfo.ini"), info), 0);
    EXPECT_EQ(info.CSPName, kModuleName);
    for (const QString &lib : {info.PKCS11Lib, info.CSPLib, info.SKFLib}) {
        EXPECT_TRUE(lib.startsWith(appDir_ + QLatin1Char('/'))) << lib.toStdString();
        EXPECT_TRUE(QFileInfo(lib).isFile()) << lib.toStdString();
    }
}

TEST_F(InstalledTree, P11KitListsTheSimulatedKeyUnderTheProviderName)
{
    const QString moduleFile =
        prefix_ + QStringLiteral("/share/p11-kit/modules/") + kModuleName + QStringLiteral(".module");
    ASSERT_TRUE(QFileInfo(moduleFile).isFile()) << moduleFile.toStdString();
    EXPECT_TRUE(
        ReadText(moduleFile)
            .contains(QStringLiteral("module: ") + appDir_ + QStringLiteral("/libsimtoken-pkcs11.so\n")));

    // p11-kit reads the user's module folder under the (private) home of this test, but never
    // for root: there the listing cannot be tried.
    if (::geteuid() == 0)
        GTEST_SKIP() << "p11-kit ignores the user's module folder when run as root";
    const QString userModules = QDir::homePath() + QStringLiteral("/.config/pkcs11/modules");
    ASSERT_TRUE(QDir().mkpath(userModules));
    const QString registered = userModules + QLatin1Char('/') + kModuleName + QStringLiteral(".module");
    QFile::remove(registered);
    ASSERT_TRUE(QFile::copy(moduleFile, registered));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SIMTOKEN_HOME"), root_ + QStringLiteral("/p11-store"));
    const Outcome list = RunProgram(QStringLiteral("p11-kit"), {QStringLiteral("list-modules")}, env);
    QFile::remove(registered);
    ASSERT_EQ(list.exitCode, 0) << list.output.toStdString();
    // Listed under the file's name (p11-kit keeps the suffix of a name with blanks) and loaded:
    // the module's own description follows.
    const QRegularExpression entry(
        QStringLiteral("^%1(\\.module)?: %2\\n\\s+library-description: Simulated USB key")
            .arg(QRegularExpression::escape(kModuleName),
                 QRegularExpression::escape(appDir_ + QStringLiteral("/libsimtoken-pkcs11.so"))),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(entry.match(list.output).hasMatch()) << list.output.toStdString();
}

TEST_F(InstalledTree, DesktopEntryNamesTheInstalledCommandAndIcon)
{
    const QString text = ReadText(prefix_ + QStringLiteral("/share/applications/tokendesk.desktop"));
    ASSERT_FALSE(text.isEmpty());
    EXPECT_EQ(DesktopValue(text, QStringLiteral("Type")), QStringLiteral("Application"));
    const QString command = DesktopValue(text, QStringLiteral("Exec")).section(QLatin1Char(' '), 0, 0);
    const QFileInfo onPath(prefix_ + QStringLiteral("/bin/") + command);
    EXPECT_TRUE(onPath.isExecutable()) << command.toStdString();
    EXPECT_EQ(onPath.canonicalFilePath(),
              QFileInfo(appDir_ + QStringLiteral("/TokenDesk")).canonicalFilePath());

    const QString icon = DesktopValue(text, QStringLiteral("Icon"));
    ASSERT_FALSE(icon.isEmpty());
    for (const QString &size : {QStringLiteral("16x16"), QStringLiteral("48x48"), QStringLiteral("256x256")})
        EXPECT_TRUE(QFileInfo::exists(prefix_ + QStringLiteral("/share/icons/hicolor/") + size +
                                      QStringLiteral("/apps/") + icon + QStringLiteral(".png")))
            << size.toStdString();
    // The tray monitor's autostart entry goes with the program and only with it.
    EXPECT_EQ(QFileInfo::exists(prefix_ + QStringLiteral("/etc/xdg/autostart/tokentray.desktop")),
              QFileInfo::exists(appDir_ + QStringLiteral("/TokenTray")));
}

// The monitor's autostart entry and menu entry start the installed monitor through `tokentray`
// on PATH; the menu entry's action asks the running monitor for its advanced settings, the way to
// them on a desktop without a tray. All three entries are valid desktop entries.
TEST_F(InstalledTree, MonitorEntriesStartTheInstalledMonitor)
{
    const QString autostartFile = prefix_ + QStringLiteral("/etc/xdg/autostart/tokentray.desktop");
    const QString menuFile = prefix_ + QStringLiteral("/share/applications/tokentray.desktop");
    const Outcome valid = RunProgram(
        QStringLiteral("desktop-file-validate"),
        {autostartFile, menuFile, prefix_ + QStringLiteral("/share/applications/tokendesk.desktop")});
    EXPECT_EQ(valid.exitCode, 0) << valid.output.toStdString();
    EXPECT_FALSE(valid.output.contains(QStringLiteral("error"))) << valid.output.toStdString();

    const QString monitor = QFileInfo(appDir_ + QStringLiteral("/TokenTray")).canonicalFilePath();
    ASSERT_FALSE(monitor.isEmpty());
    for (const QString &file : {autostartFile, menuFile}) {
        SCOPED_TRACE(file.toStdString());
        const QString text = ReadText(file);
        ASSERT_FALSE(text.isEmpty());
        EXPECT_EQ(DesktopValue(text, QStringLiteral("Type")), QStringLiteral("Application"));
        const QString command = DesktopValue(text, QStringLiteral("Exec"));
        EXPECT_EQ(command, QStringLiteral("tokentray"));
        EXPECT_EQ(QFileInfo(prefix_ + QStringLiteral("/bin/") + command).canonicalFilePath(), monitor);
    }
    // The autostart entry is not a menu entry; the menu entry is, with the settings action.
    EXPECT_EQ(DesktopValue(ReadText(autostartFile), QStringLiteral("NoDisplay")), QStringLiteral("true"));
    // A session skips the autostart entry once the program is removed (dpkg keeps the entry).
    EXPECT_EQ(DesktopValue(ReadText(autostartFile), QStringLiteral("TryExec")), QStringLiteral("tokentray"));
    const QString menu = ReadText(menuFile);
    EXPECT_NE(DesktopValue(menu, QStringLiteral("NoDisplay")), QStringLiteral("true"));
    EXPECT_TRUE(DesktopValue(menu, QStringLiteral("Actions"))
                    .split(QLatin1Char(';'))
                    .contains(QStringLiteral("Settings")));
    EXPECT_EQ(DesktopValue(menu, QStringLiteral("Exec"), QStringLiteral("Desktop Action Settings")),
              QStringLiteral("tokentray --settings"));
    EXPECT_FALSE(
        DesktopValue(menu, QStringLiteral("Name"), QStringLiteral("Desktop Action Settings")).isEmpty());
}

// The Debian packages, made once by CPack from this build: the product and the simulated key.
class DebianPackages : public InstalledTree
{
protected:
    static void SetUpTestSuite()
    {
        InstalledTree::SetUpTestSuite();
        if (!debDir_.isEmpty())
            return;
        debDir_ = root_ + QStringLiteral("/deb");
        QDir(debDir_).removeRecursively();
        pack_ = RunProgram(QStringLiteral(TOKEN_CPACK_COMMAND),
                           {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                            kBuildDir + QStringLiteral("/CPackConfig.cmake"), QStringLiteral("-B"), debDir_},
                           QProcessEnvironment::systemEnvironment(), 200000);
    }

    // The one package file whose name starts with prefix ("tokendesk_").
    static QString Package(const QString &prefix)
    {
        const QStringList debs = QDir(debDir_).entryList({prefix + QStringLiteral("*.deb")}, QDir::Files);
        EXPECT_EQ(debs.size(), 1) << pack_.output.toStdString();
        return debs.size() == 1 ? debDir_ + QLatin1Char('/') + debs.first() : QString();
    }

    static QString Field(const QString &deb, const QString &field)
    {
        return RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, field}).output.trimmed();
    }

    static QString debDir_;
    static Outcome pack_;
};

QString DebianPackages::debDir_;
Outcome DebianPackages::pack_;

// The product package holds both programs, the command links, the entries and the autostart
// entry as a configuration file, and depends on the Qt libraries the programs link.
TEST_F(DebianPackages, ProductPackageHoldsBothPrograms)
{
    ASSERT_EQ(pack_.exitCode, 0) << pack_.output.toStdString();
    const QString deb = Package(QStringLiteral("tokendesk_"));
    ASSERT_FALSE(deb.isEmpty());

    const Outcome contents = RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb});
    ASSERT_EQ(contents.exitCode, 0) << contents.output.toStdString();
    for (const QString &path :
         {QStringLiteral("./usr/lib/tokendesk/TokenDesk"), QStringLiteral("./usr/lib/tokendesk/TokenTray"),
          QStringLiteral("./usr/bin/tokendesk -> ../lib/tokendesk/TokenDesk"),
          QStringLiteral("./usr/bin/tokentray -> ../lib/tokendesk/TokenTray"),
          QStringLiteral("./usr/share/applications/tokendesk.desktop"),
          QStringLiteral("./usr/share/applications/tokentray.desktop"),
          QStringLiteral("./etc/xdg/autostart/tokentray.desktop"),
          QStringLiteral("./etc/tokendesk/APPInfo.ini")})
        EXPECT_TRUE(contents.output.contains(path)) << path.toStdString();

    const Outcome conffiles =
        RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-I"), deb, QStringLiteral("conffiles")});
    EXPECT_TRUE(conffiles.output.contains(QStringLiteral("/etc/xdg/autostart/tokentray.desktop")))
        << conffiles.output.toStdString();
    const Outcome depends =
        RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Depends")});
    // Every Qt library the monitor links is named.
    const Outcome ldd = RunProgram(QStringLiteral("ldd"), {appDir_ + QStringLiteral("/TokenTray")});
    const QRegularExpression qtLib(QStringLiteral("libQt6(\\w+)\\.so\\.6"));
    for (auto it = qtLib.globalMatch(ldd.output); it.hasNext();) {
        const QString package =
            QStringLiteral("libqt6") + it.next().captured(1).toLower() + QStringLiteral("6");
        EXPECT_TRUE(depends.output.contains(package))
            << package.toStdString() << " in " << depends.output.toStdString();
    }
}

// The simulated key is a package of its own, and only it registers with p11-kit: the product
// names none of its files, so installing the product alone loads no test token anywhere.
TEST_F(DebianPackages, OnlyTheSimulatedKeyPackageRegistersWithP11Kit)
{
    ASSERT_EQ(pack_.exitCode, 0) << pack_.output.toStdString();
    const QString product = Package(QStringLiteral("tokendesk_"));
    const QString simKey = Package(QStringLiteral("tokendesk-simtoken_"));
    ASSERT_FALSE(product.isEmpty());
    ASSERT_FALSE(simKey.isEmpty());
    EXPECT_EQ(Field(simKey, QStringLiteral("Package")), QStringLiteral("tokendesk-simtoken"));

    const QString productFiles =
        RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), product}).output;
    const QString simKeyFiles = RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), simKey}).output;
    const QString moduleFile =
        QStringLiteral("./usr/share/p11-kit/modules/") + kModuleName + QStringLiteral(".module");
    EXPECT_TRUE(simKeyFiles.contains(moduleFile)) << simKeyFiles.toStdString();
    EXPECT_FALSE(productFiles.contains(QStringLiteral("p11-kit"))) << productFiles.toStdString();
    for (const QString &file : {QStringLiteral("libsimtoken-pkcs11.so"), QStringLiteral("libsimtoken-skf.so"),
                                QStringLiteral("libsimtoken-card.so"), QStringLiteral("simtoken")}) {
        const QString path = QStringLiteral("./usr/lib/tokendesk/") + file + QLatin1Char('\n');
        EXPECT_TRUE(simKeyFiles.contains(path)) << file.toStdString();
        EXPECT_FALSE(productFiles.contains(path)) << file.toStdString();
    }
    for (const QString &file : {QStringLiteral("TokenDesk"), QStringLiteral("TokenTray"),
                                QStringLiteral("tokenctl"), QStringLiteral("libVantor.so")})
        EXPECT_TRUE(productFiles.contains(QStringLiteral("./usr/lib/tokendesk/") + file + QLatin1Char('\n')))
            << file.toStdString();
    // Each command is on PATH from its own package.
    EXPECT_TRUE(productFiles.contains(QStringLiteral("./usr/bin/tokenctl -> ../lib/tokendesk/tokenctl")));
    EXPECT_TRUE(simKeyFiles.contains(QStringLiteral("./usr/bin/simtoken -> ../lib/tokendesk/simtoken")));
    EXPECT_FALSE(productFiles.contains(QStringLiteral("./usr/bin/simtoken")));
    // Each package has its copyright file, changelog and manual pages.
    for (const auto &[files, package, pages] :
         {std::tuple{productFiles, QStringLiteral("tokendesk"),
                     QStringList{QStringLiteral("tokendesk"), QStringLiteral("tokentray"),
                                 QStringLiteral("tokenctl")}},
          std::tuple{simKeyFiles, QStringLiteral("tokendesk-simtoken"),
                     QStringList{QStringLiteral("simtoken")}}}) {
        SCOPED_TRACE(package.toStdString());
        for (const QString &doc : {QStringLiteral("copyright"), QStringLiteral("changelog.gz")})
            EXPECT_TRUE(files.contains(QStringLiteral("./usr/share/doc/%1/%2\n").arg(package, doc)))
                << doc.toStdString();
        for (const QString &page : pages)
            EXPECT_TRUE(files.contains(QStringLiteral("./usr/share/man/man1/%1.1.gz\n").arg(page)))
                << page.toStdString();
    }
    // The product points at the simulated key only as a suggestion.
    EXPECT_FALSE(Field(product, QStringLiteral("Depends")).contains(QStringLiteral("simtoken")));
    EXPECT_TRUE(Field(product, QStringLiteral("Suggests")).contains(QStringLiteral("tokendesk-simtoken")));
}

// Purging the product removes its configuration folder; the maintainer script says so.
TEST_F(DebianPackages, PurgingTheProductRemovesItsConfigurationFolder)
{
    ASSERT_EQ(pack_.exitCode, 0) << pack_.output.toStdString();
    const QString product = Package(QStringLiteral("tokendesk_"));
    ASSERT_FALSE(product.isEmpty());
    const Outcome postrm =
        RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-I"), product, QStringLiteral("postrm")});
    ASSERT_EQ(postrm.exitCode, 0) << postrm.output.toStdString();
    EXPECT_TRUE(postrm.output.contains(QStringLiteral("purge"))) << postrm.output.toStdString();
    EXPECT_TRUE(postrm.output.contains(QStringLiteral("rm -rf /etc/tokendesk")))
        << postrm.output.toStdString();
    const Outcome conffiles =
        RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-I"), product, QStringLiteral("conffiles")});
    EXPECT_TRUE(conffiles.output.contains(QStringLiteral("/etc/tokendesk/APPInfo.ini")))
        << conffiles.output.toStdString();
}

class InstalledTokenDesk : public InstalledTree
{
protected:
    void TearDown() override
    {
        if (desk_.state() != QProcess::NotRunning) {
            desk_.kill();
            desk_.waitForFinished(5000);
        }
        // The manager starts the installed monitor when it is there; end exactly that program.
        const QString monitor = QFileInfo(appDir_ + QStringLiteral("/TokenTray")).canonicalFilePath();
        if (monitor.isEmpty())
            return;
        for (const int id : ProcessesOf(monitor))
            ::kill(id, SIGTERM);
    }

    // Process ids running the program at path.
    static QList<int> ProcessesOf(const QString &path)
    {
        QList<int> ids;
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool isPid = false;
            const int id = pid.toInt(&isPid);
            if (isPid && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == path)
                ids << id;
        }
        return ids;
    }

    QProcess desk_;
};

TEST_F(InstalledTokenDesk, StartsFromThePathLinkAndFindsTheSimulatedKeys)
{
    const QString store = root_ + QStringLiteral("/store");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SIMTOKEN_HOME"), store);
    env.insert(QStringLiteral("TOKENDESK_TRACE_STARTUP"), QStringLiteral("1"));
    const Outcome demo = RunProgram(appDir_ + QStringLiteral("/simtoken"), {QStringLiteral("demo")}, env);
    ASSERT_EQ(demo.exitCode, 0) << demo.output.toStdString();

    // Started by the link on PATH, the program must still take the installed folder as its own:
    // its APPInfo.ini, and through it the installed key libraries.
    desk_.setProcessEnvironment(env);
    desk_.start(prefix_ + QStringLiteral("/bin/tokendesk"), {});
    ASSERT_TRUE(desk_.waitForStarted(10000));
    QByteArray err;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            err += desk_.readAllStandardError();
            return err.contains("tokendesk-trace keys") || desk_.state() == QProcess::NotRunning;
        },
        60000))
        << err.toStdString();
    EXPECT_TRUE(err.contains("count=2")) << err.toStdString();
    const QString maps = ReadText(QStringLiteral("/proc/%1/maps").arg(desk_.processId()));
    EXPECT_TRUE(maps.contains(appDir_ + QStringLiteral("/libsimtoken-pkcs11.so"))) << maps.toStdString();
    EXPECT_TRUE(maps.contains(appDir_ + QStringLiteral("/libVantor.so")));
    // The manager starts the installed monitor beside it.
    const QString monitor = QFileInfo(appDir_ + QStringLiteral("/TokenTray")).canonicalFilePath();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ProcessesOf(monitor).isEmpty(); }, 30000))
        << "TokenDesk did not start " << monitor.toStdString();

    const Outcome close = RunProgram(
        appDir_ + QStringLiteral("/tokenctl"),
        {QStringLiteral("send"), QStringLiteral("TTK8800_Mgr"), QStringLiteral("CLOSE")}, env, 15000);
    EXPECT_EQ(close.exitCode, 0) << close.output.toStdString();
    ASSERT_TRUE(desk_.waitForFinished(15000));
    EXPECT_EQ(desk_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(desk_.exitCode(), 0);
}

} // namespace
