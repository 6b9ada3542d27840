/*
 * Checks how the default browser, its program path and its version are found, against a made-up
 * desktop in a temporary folder. The plain tests feed Exec lines and version texts straight to the
 * parsing functions. The others use a fixture that redirects the XDG folders and PATH, then lay
 * out desktop files, mimeapps.list and shell scripts that play the browser or xdg-settings before
 * they call the platform functions. The environment is shared by the whole process, so the fixture
 * saves it before each test and puts it back afterwards.
 */
#include "Browser.h"
#include "FifoTrap.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace {

// Makes missing parent folders first, so tests can name a deep path directly. A failed ASSERT_TRUE
// here only leaves this helper: the test is marked failed but its body goes on.
void writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ReadOwner);
}

// Points XDG folders and PATH into a temporary folder for the test's lifetime.
class BrowserEnv : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Must be read before the first qputenv below, or TearDown would restore the temporary
        // values. qgetenv gives a null array for an unset variable and an empty, non-null one for
        // a variable set to nothing.
        saved = {{"XDG_DATA_HOME", qgetenv("XDG_DATA_HOME")},
                 {"XDG_DATA_DIRS", qgetenv("XDG_DATA_DIRS")},
                 {"XDG_CONFIG_HOME", qgetenv("XDG_CONFIG_HOME")},
                 {"XDG_CONFIG_DIRS", qgetenv("XDG_CONFIG_DIRS")},
                 {"PATH", qgetenv("PATH")},
                 {"DISPLAY", qgetenv("DISPLAY")}};
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(dir.filePath("sysdata")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(dir.filePath("sysconfig")));
        // Only our own bin folder and a folder with the few tools the scripts use, so that no
        // xdg-settings, x-www-browser or browser of the machine can be found.
        QDir().mkpath(dir.filePath("bin"));
        QDir().mkpath(dir.filePath("tools"));
        for (const char *tool : {"sh", "sleep", "env"}) {
            // Needs the machine's own PATH, so this loop has to run before PATH is replaced below.
            const QString real = QStandardPaths::findExecutable(QString::fromLatin1(tool));
            ASSERT_FALSE(real.isEmpty()) << tool;
            ASSERT_TRUE(QFile::link(real, dir.filePath("tools/") + QString::fromLatin1(tool)));
        }
        qputenv("PATH",
                QFile::encodeName(dir.filePath("bin")) + ":" + QFile::encodeName(dir.filePath("tools")));
    }
    void TearDown() override
    {
        for (const auto &[k, v] : saved) {
            // Null means the variable was not set before, so it is removed. Writing an empty value
            // instead would leave it set, which is a different state.
            if (v.isNull())
                qunsetenv(k);
            else
                qputenv(k, v);
        }
    }
    // The space in the file name is deliberate: an Exec line must quote this path, and code that
    // splits it wrongly finds no program.
    QString browserScript(const QByteArray &body)
    {
        const QString path = dir.filePath("browsers/fake browser");
        writeFile(path, "#!/bin/sh\n" + body, true);
        return path;
    }
    // The action group comes before [Desktop Entry] and has its own Name and Exec. A reader that
    // takes the first match in the file, whatever its group, would return "Wrong" and /bin/false.
    void installDesktopFile(const QString &id, const QString &exec, const char *under = "data")
    {
        writeFile(dir.filePath(QString::fromLatin1(under) + "/applications/" + id),
                  "[Desktop Action new]\nName=Wrong\nExec=/bin/false\n[Desktop Entry]\nType=Application\n"
                  "Name=Fake Browser\nExec=" +
                      exec.toUtf8() + "\n");
    }
    QTemporaryDir dir;
    std::vector<std::pair<const char *, QByteArray>> saved;
};

} // namespace

struct ExecCase
{
    const char *exec;
    QStringList args;
};

class DesktopExec : public ::testing::TestWithParam<ExecCase>
{
};

TEST_P(DesktopExec, SplitsAndDropsFieldCodes)
{
    EXPECT_EQ(platform::splitDesktopExec(QString::fromUtf8(GetParam().exec)), GetParam().args);
}

// Field codes such as %u, %U and %F vanish, runs of spaces count as one separator, and quotes keep
// a path with spaces whole. In the fourth line \" inside quotes becomes a plain quote and 100%%
// becomes 100%. An empty line gives an empty list, not one empty argument.
INSTANTIATE_TEST_SUITE_P(
    Lines, DesktopExec,
    ::testing::Values(ExecCase{"/usr/lib/firefox-esr/firefox-esr %u", {"/usr/lib/firefox-esr/firefox-esr"}},
                      ExecCase{"chromium  --incognito %U", {"chromium", "--incognito"}},
                      ExecCase{"\"/opt/My Browser/browser\" --new-window %F",
                               {"/opt/My Browser/browser", "--new-window"}},
                      ExecCase{"sh -c \"echo \\\"a b\\\"\" 100%%", {"sh", "-c", "echo \"a b\"", "100%"}},
                      ExecCase{"", {}}));

TEST(ExtractVersion, FindsFirstVersionToken)
{
    // The token may end in letters, as in 115.6.0esr, and the first one wins: 120.0.6099.224 is
    // taken and the later 12.4 ignored. A lone 7 without a dot does not count as a version.
    EXPECT_EQ(platform::extractVersion("Mozilla Firefox 115.6.0esr"), "115.6.0esr");
    EXPECT_EQ(platform::extractVersion("Chromium 120.0.6099.224 built on Debian 12.4"), "120.0.6099.224");
    EXPECT_EQ(platform::extractVersion("Opera 7 beta"), "");
    EXPECT_EQ(platform::extractVersion(""), "");
}

TEST_F(BrowserEnv, MimeAppsDefaultWithVersionAndNoDisplay)
{
    // The script answers differently when it could reach a display.
    const QString program = browserScript("if [ -n \"$DISPLAY$WAYLAND_DISPLAY\" ]; then echo 'Fake 9.9.9';"
                                          " else echo 'Fake Browser 1.2.3-beta'; fi\n");
    installDesktopFile("fake.desktop", "\"" + program + "\" %u");
    // Only the [Default Applications] group may decide, so other.desktop must not be picked. In
    // its list missing.desktop has no file behind it, so the search moves on to fake.desktop.
    writeFile(dir.filePath("config/mimeapps.list"),
              "[Added Associations]\nx-scheme-handler/http=other.desktop\n"
              "[Default Applications]\nx-scheme-handler/http=missing.desktop;fake.desktop;\n");
    // A display is set on purpose. If it were passed on to the version call, the script would
    // answer 9.9.9, so getting 1.2.3-beta below shows that the child ran without one.
    qputenv("DISPLAY", ":99");

    const platform::BrowserInfo info = platform::defaultBrowser();
    EXPECT_EQ(info.desktopId, "fake.desktop");
    EXPECT_EQ(info.name, "Fake Browser");
    EXPECT_EQ(info.program, program);
    EXPECT_EQ(info.version, "1.2.3-beta");
}

// A FIFO in place of the user's mimeapps.list or of a desktop file is passed over at once (a
// FIFO without a writer would block the system check for good); the next list still counts.
TEST_F(BrowserEnv, AFifoInPlaceOfAListOrDesktopFileIsPassedOverWithoutBlocking)
{
    installDesktopFile("fake.desktop", "/opt/fake/browser %u");
    writeFile(dir.filePath("sysconfig/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/http=fake.desktop\n");
    // The FIFO needs an existing folder to be made in. The folder for the second one already
    // exists, because installDesktopFile created data/applications.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("config")));
    const std::string list = QFile::encodeName(dir.filePath("config/mimeapps.list")).toStdString();
    const std::string entry = QFile::encodeName(dir.filePath("data/applications/fifo.desktop")).toStdString();
    FifoTrap trap({list, entry});
    ASSERT_TRUE(trap.made());
    QString id;
    // Starts with a leftover name, so the check for an empty name also shows that the result was
    // really assigned.
    platform::DesktopEntry fifoEntry{QStringLiteral("stale"), {}};
    EXPECT_TRUE(trap.ReturnsWithin([&] {
        id = platform::defaultBrowserDesktopId();
        fifoEntry = platform::readDesktopEntry(QString::fromStdString(entry));
    }));
    EXPECT_EQ(id, "fake.desktop");
    EXPECT_TRUE(fifoEntry.name.isEmpty());
    EXPECT_TRUE(fifoEntry.exec.isEmpty());
}

TEST_F(BrowserEnv, XdgSettingsAnswerWinsAndIsChecked)
{
    const QString program = browserScript("echo 'Other 2.0'\n");
    // The Exec line starts with env and an assignment. The program reported must be the quoted
    // path after them, not env itself.
    installDesktopFile("sys.desktop", "env MOZ_X=1 \"" + program + "\" %u", "sysdata");
    writeFile(dir.filePath("bin/xdg-settings"),
              "#!/bin/sh\n[ \"$1 $2\" = 'get default-web-browser' ] && "
              "echo sys.desktop\n",
              true);
    const platform::BrowserInfo info = platform::defaultBrowser();
    EXPECT_EQ(info.desktopId, "sys.desktop");
    EXPECT_EQ(info.program, program);
    EXPECT_EQ(info.version, "2.0");

    // An answer naming a path or a desktop file that does not exist is not believed.
    writeFile(dir.filePath("bin/xdg-settings"), "#!/bin/sh\necho ../../etc/passwd\n", true);
    EXPECT_EQ(platform::defaultBrowserDesktopId(), "");
}

TEST_F(BrowserEnv, HangingBrowserIsKilledAtTheTimeLimit)
{
    const QString pidFile = dir.filePath("pid");
    // The shell writes its own process id and then exec replaces it with sleep under the same id,
    // so the file names the very process that has to be gone.
    const QString program = browserScript("echo $$ > '" + pidFile.toUtf8() + "'\nexec sleep 60\n");
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(platform::programVersion(program, 300), "");
    // A wide margin over the 300 ms limit for slow machines, yet well below the 60 seconds the
    // script would sleep.
    EXPECT_LT(t.elapsed(), 20000);
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t pid = f.readAll().trimmed().toInt();
    // An empty or garbled file converts to 0, and kill with 0 would address the test's own process
    // group instead of one process.
    ASSERT_GT(pid, 1);
    // Signal 0 sends nothing and only asks whether the process exists. ESRCH also shows that the
    // child was reaped, since a zombie would still be found.
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(BrowserEnv, NothingKnownGivesEmptyInfo)
{
    const platform::BrowserInfo info = platform::defaultBrowser();
    EXPECT_TRUE(info.desktopId.isEmpty());
    EXPECT_TRUE(info.program.isEmpty());
    EXPECT_TRUE(info.version.isEmpty());
    EXPECT_EQ(platform::programVersion(dir.filePath("no-such-program")), "");
}

TEST_F(BrowserEnv, XWwwBrowserIsTheLastResort)
{
    // With no xdg-settings, list or desktop file in place, the command found through PATH is all
    // that is left, and its version is still asked for.
    writeFile(dir.filePath("bin/x-www-browser"), "#!/bin/sh\necho 'Some Browser 3.1'\n", true);
    const platform::BrowserInfo info = platform::defaultBrowser();
    EXPECT_EQ(info.program, dir.filePath("bin/x-www-browser"));
    EXPECT_EQ(info.version, "3.1");
}
