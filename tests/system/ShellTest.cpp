/*
 * Checks that programs and browsers are started with exactly the arguments given, that bad
 * programs and addresses are refused, and that processes are ended by name. Started programs are
 * detached, so a recorder script writes its arguments to a file and the test waits for a marker
 * file before reading them. The process tests run their own uniquely named children through
 * QProcess, which can report how each one ended.
 */
#include "Shell.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

namespace {

void writeScript(const QString &path, const QByteArray &body)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(f.permissions() | QFile::ExeOwner);
}

// Waits up to ten seconds for the marker the script creates last, so a half-written file is not
// read. A timeout or unreadable file gives an empty list, which the comparisons in the tests then
// report.
QStringList waitForLines(const QString &path)
{
    if (!QTest::qWaitFor([&] { return QFile::exists(path + ".done"); }, 10000))
        return {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    // Each argument ends in a newline, so splitting leaves one empty piece at the end: "a\nb\n"
    // gives "a", "b" and "". Only that last piece is dropped.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A script that writes each argument on its own line, then marks the file complete.
QString recorder(const QTemporaryDir &dir)
{
    const QString script = dir.filePath("recorder");
    const QString out = dir.filePath("args");
    writeScript(script, "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + out.toUtf8() + "'; done\ntouch '" +
                            out.toUtf8() + ".done'\n");
    return script;
}

} // namespace

TEST(StartDetached, PassesArgumentsVerbatimWithoutAShell)
{
    QTemporaryDir dir;
    // If a shell saw these, "touch injected" would create a file in the working folder, which is
    // why the folder is passed and checked below.
    const QStringList args{"plain", "two words", "; touch injected", "$(touch injected)", "`id`", "--flag"};
    ASSERT_TRUE(platform::startDetached(recorder(dir), args, dir.path()));
    EXPECT_EQ(waitForLines(dir.filePath("args")), args);
    EXPECT_FALSE(QFile::exists(dir.filePath("injected")));
}

TEST(StartDetached, RefusesWhatCannotStart)
{
    QTemporaryDir dir;
    EXPECT_FALSE(platform::startDetached(""));
    EXPECT_FALSE(platform::startDetached(dir.filePath("no-such-program")));
    EXPECT_FALSE(platform::openUrl(QUrl()));
    EXPECT_FALSE(platform::openUrl(QUrl("http://[bad")));
}

TEST(StartBrowser, PassesOnlyWebAddressesFullyEncoded)
{
    QTemporaryDir dir;
    const QString browser = recorder(dir);
    for (const char *bad :
         {"--help", "-new-instance", "file:///etc/passwd", "javascript:alert(1)", "http://", "relative/path"})
        EXPECT_FALSE(platform::startBrowser(browser, QUrl(QString::fromLatin1(bad)))) << bad;

    ASSERT_TRUE(platform::startBrowser(browser, QUrl("https://example.org/a b?q=1")));
    // The space in the path arrives as %20, while the query stays as it was.
    EXPECT_EQ(waitForLines(dir.filePath("args")), QStringList{"https://example.org/a%20b?q=1"});
}

TEST(EndProcesses, EndsOnlyTheUsersProcessesWithThatName)
{
    QTemporaryDir dir;
    // Copies of sleep under a name no other process has.
    const QString victimName = QStringLiteral("tk-victim-%1").arg(QCoreApplication::applicationPid());
    // Begins with the whole victim name, so a prefix match would end it too. Linux cuts command
    // names to 15 characters; with a six-digit process id both names are cut to the same text, and
    // only the full name tells them apart.
    const QString bystanderName = victimName + "-x";
    ASSERT_TRUE(QFile::copy("/bin/sleep", dir.filePath(victimName)));
    ASSERT_TRUE(QFile::copy("/bin/sleep", dir.filePath(bystanderName)));

    QProcess victim1, victim2, bystander;
    victim1.start(dir.filePath(victimName), {"60"});
    victim2.start(dir.filePath(victimName), {"60"});
    bystander.start(dir.filePath(bystanderName), {"60"});
    ASSERT_TRUE(victim1.waitForStarted() && victim2.waitForStarted() && bystander.waitForStarted());

    EXPECT_EQ(platform::endProcessesByName(victimName), 2);
    // Waiting also reaps the children, so no zombie with this name is left for the zero count
    // below.
    ASSERT_TRUE(victim1.waitForFinished(10000));
    ASSERT_TRUE(victim2.waitForFinished(10000));
    // CrashExit means the process was ended by a signal and did not exit by itself.
    EXPECT_EQ(victim1.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(bystander.state(), QProcess::Running);

    EXPECT_EQ(platform::endProcessesByName(""), 0);
    EXPECT_EQ(platform::endProcessesByName(victimName), 0) << "nothing left to end";
    bystander.kill();
    bystander.waitForFinished();
}

TEST(EndProcesses, MatchesAScriptByItsName)
{
    QTemporaryDir dir;
    // At most 13 characters (8 letters and 5 digits), so the name fits the 15 that Linux keeps as
    // a command name.
    const QString name = QStringLiteral("tkscript%1").arg(QCoreApplication::applicationPid() % 100000);
    writeScript(dir.filePath(name), "while :; do sleep 1; done\n");
    QProcess p;
    p.start(dir.filePath(name), {});
    ASSERT_TRUE(p.waitForStarted());
    // The shell running the script carries the script's name only as its command name.
    EXPECT_EQ(platform::endProcessesByName(name), 1);
    EXPECT_TRUE(p.waitForFinished(10000));
}
