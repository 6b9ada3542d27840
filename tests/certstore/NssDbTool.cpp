/*
 * Runs NSS's command-line tools as child processes and turns their exit codes and output into
 * results. Certutil and Modutil share runTool, and the database helpers build on Certutil, naming
 * a database by its folder behind the "sql:" prefix. DatabaseLock instead takes its file lock in a
 * forked child, since fcntl locks never conflict within one process.
 */
#include "NssDbTool.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace nsstool {

namespace {

Result runTool(const QString &program, const std::vector<std::string> &args)
{
    QStringList list;
    for (const auto &a : args)
        list << QString::fromStdString(a);
    QProcess p;
#ifdef NSSTOOL_PRELOAD
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(NSSTOOL_PRELOAD));
    // Leaks reported when the tool exits would otherwise turn its exit code into a failure.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    p.setProcessEnvironment(env);
#endif
    p.start(program, list);
    Result r;
    // A tool that does not start keeps Result's exitCode of -1, which callers take as failure.
    if (!p.waitForStarted(10000))
        return r;
    // A tool that reads its standard input meets end of file instead of waiting for an answer.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

} // namespace

Result Certutil(const std::vector<std::string> &args)
{
    return runTool(QStringLiteral("certutil"), args);
}

Result Modutil(const std::vector<std::string> &args)
{
    return runTool(QStringLiteral("modutil"), args);
}

std::string RawListing(const std::string &dir)
{
    const Result r = Certutil({"-L", "-d", "sql:" + dir});
    return r.exitCode == 0 ? r.out : "certutil failed: " + r.err;
}

std::map<std::string, std::vector<std::string>> Listing(const std::string &dir)
{
    std::map<std::string, std::vector<std::string>> out;
    std::istringstream in(RawListing(dir));
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        // Four header lines: blank, column titles, trust column titles, blank.
        if (++lineNo <= 4 || line.empty())
            continue;
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        // Nicknames may contain spaces, so the split is at the last one: "Demo User   u,u,u" gives
        // "Demo User" and "u,u,u". Trailing spaces must be gone by now, or the trust string would
        // come out empty.
        const auto space = line.find_last_of(' ');
        if (space == std::string::npos)
            continue;
        std::string nick = line.substr(0, space);
        while (!nick.empty() && nick.back() == ' ')
            nick.pop_back();
        // Certificates sharing a nickname add to one entry, in certutil's order.
        out[nick].push_back(line.substr(space + 1));
    }
    return out;
}

bool CreateEmptyDb(const std::string &dir)
{
    QDir().mkpath(QString::fromStdString(dir));
    return Certutil({"-N", "-d", "sql:" + dir, "--empty-password"}).exitCode == 0;
}

bool Import(const std::string &dir, const std::string &nickname, const std::string &derPath,
            const std::string &trust)
{
    return Certutil({"-A", "-d", "sql:" + dir, "-n", nickname, "-t", trust, "-i", derPath}).exitCode == 0;
}

bool Delete(const std::string &dir, const std::string &nickname)
{
    return Certutil({"-D", "-d", "sql:" + dir, "-n", nickname}).exitCode == 0;
}

// SQLite's locks: the pending byte at 1 GiB, the reserved byte and the shared range.
DatabaseLock::DatabaseLock(const std::string &file)
    : holder_([file] { return TakeWriteLock(file, O_RDWR | O_CLOEXEC, 0x40000000, 512) >= 0; })
{}

} // namespace nsstool
