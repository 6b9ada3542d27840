// The token library's start failing: every kind of unusable PKCS11Lib gives a failure result at
// once (a FIFO must not block the program), and the cause, with the path, goes to standard
// error and the operation log.
#include "../vantor/SoftHsmFixture.h"
#include "GatewayTestSupport.h"
#include "common/gateway/TokenGateway.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The parameter list is built before any fixture exists, so a case carries a kind, and Make()
// turns it into a path inside the running test's own temporary folder.
enum class ModuleKind
{
    None,
    Missing,
    MissingSimulatedKey,
    Fifo,
    Folder,
    Device,
    Text,
    OtherLibrary,
    FailingModule
};

struct InitCase
{
    const char *name;
    ModuleKind kind;
    // Text expected directly after the path in the message. It is matched as a prefix of a log
    // line, so it may stop where the wording varies, as "cannot be loaded: " does.
    const char *reason;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// InitCase; failures then show the case name instead of the raw bytes.
void PrintTo(const InitCase &c, std::ostream *os)
{
    *os << c.name;
}

class GatewayInitFailure : public ::testing::TestWithParam<InitCase>
{
protected:
    QString Make(ModuleKind kind)
    {
        const QString path = dir.filePath(QStringLiteral("libmodule.so"));
        switch (kind) {
        case ModuleKind::None:
            return {};
        case ModuleKind::Missing:
            return path;
        case ModuleKind::MissingSimulatedKey:
            return dir.filePath(QStringLiteral("libsimtoken-pkcs11.so"));
        case ModuleKind::Fifo:
            // Opening a FIFO for reading blocks until a writer appears, and none does here, so a
            // start that simply opens the path would hang.
            EXPECT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            return path;
        case ModuleKind::Folder:
            EXPECT_TRUE(QDir().mkpath(path));
            return path;
        case ModuleKind::Device:
            return QStringLiteral("/dev/null");
        case ModuleKind::Text: {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            // The bytes reach the disk when `file` is destroyed on return, before the test hands
            // the path to the gateway.
            file.write("not a module\n");
            return path;
        }
        case ModuleKind::OtherLibrary:
            return QStringLiteral(TOKEN_BIN_DIR "/libVantor.so");
        case ModuleKind::FailingModule:
            // SoftHSM2 refuses to start without its configuration file.
            oldConf = qgetenv("SOFTHSM2_CONF");
            setenv("SOFTHSM2_CONF", QFile::encodeName(dir.filePath(QStringLiteral("none.conf"))).constData(),
                   1);
            return QLatin1String(softhsm::ModulePath());
        }
        return path;
    }
    void TearDown() override
    {
        if (GetParam().kind != ModuleKind::FailingModule)
            return;
        // A null array means the variable was unset; an empty one that is not null means it was
        // set to nothing, and is put back that way.
        if (oldConf.isNull())
            unsetenv("SOFTHSM2_CONF");
        else
            setenv("SOFTHSM2_CONF", oldConf.constData(), 1);
    }

    QTemporaryDir dir;
    QByteArray oldConf;
};

TEST_P(GatewayInitFailure, FailsAtOnceAndSaysWhy)
{
    const InitCase &c = GetParam();
    if (c.kind == ModuleKind::FailingModule && !QFile::exists(QLatin1String(softhsm::ModulePath())))
        GTEST_SKIP() << "SoftHSM2 is not installed";
    gatewaytest::EnableLog(QStringLiteral("keylog-init"));
    const QString path = Make(c.kind);

    // Capture starts before the worker thread and ends after init.get(), so it holds whatever the
    // start writes to standard error.
    testing::internal::CaptureStderr();
    // The start runs on its own thread so that a hang becomes a timed-out wait. The future's
    // destructor would itself wait for that thread, so a blocked start has to be released first.
    auto init = std::async(std::launch::async, [&] {
        return TokenGateway::InitTokenLibrary(path, QString(), QString(), QString());
    });
    const bool finished = init.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!finished) {
        // Let a loader blocked in opening the FIFO go on, so the test can end.
        const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        // With O_NONBLOCK a write-only open of a FIFO succeeds only if a reader is waiting, and
        // fails at once otherwise. Closing it again gives the released reader end of file.
        if (fd >= 0)
            close(fd);
    }
    const int32_t rtn = init.get();
    const QString errors = QString::fromStdString(testing::internal::GetCapturedStderr());
    // An unexpected success is undone before the assertions, since a failing ASSERT leaves the
    // test at once.
    if (rtn == 0)
        TokenGateway::uninit_pkcs11();
    ASSERT_TRUE(finished) << "the start blocked";
    EXPECT_NE(rtn, 0);

    // An empty path gives "PKCS11Lib: no PKCS#11 module named in APPInfo.ini"; the device case
    // gives "PKCS11Lib /dev/null: not a regular file (a device)".
    const QString cause = path.isEmpty()
                              ? QStringLiteral("PKCS11Lib: %1").arg(QLatin1String(c.reason))
                              : QStringLiteral("PKCS11Lib %1: %2").arg(path, QLatin1String(c.reason));
    EXPECT_TRUE(errors.contains(cause)) << errors.toStdString() << "\nwanted: " << cause.toStdString();
    const QStringList log = gatewaytest::LogTexts();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const QString &line) {
        return line.startsWith(cause);
    })) << log.join(QLatin1Char('\n')).toStdString();
}

// The case name becomes the end of the test name, so names must be unique and alphanumeric.
// Missing appears twice: once for the short cause, once for the advice that follows it.
INSTANTIATE_TEST_SUITE_P(
    Modules, GatewayInitFailure,
    ::testing::Values(InitCase{"NoneNamed", ModuleKind::None, "no PKCS#11 module named in APPInfo.ini"},
                      InitCase{"Missing", ModuleKind::Missing, "not found"},
                      InitCase{"MissingSaysWhatToSet", ModuleKind::Missing,
                               "not found (set PKCS11Lib in APPInfo.ini to the key maker's PKCS#11 module)"},
                      InitCase{"MissingSimulatedKeyNamesItsPackage", ModuleKind::MissingSimulatedKey,
                               "not found (the simulated key's library, provided by the package "
                               "tokendesk-simtoken: install that package, or set PKCS11Lib in APPInfo.ini "
                               "to the key maker's PKCS#11 module)"},
                      InitCase{"Fifo", ModuleKind::Fifo, "not a regular file (a FIFO)"},
                      InitCase{"Folder", ModuleKind::Folder, "not a regular file (a folder)"},
                      InitCase{"Device", ModuleKind::Device, "not a regular file (a device)"},
                      InitCase{"NotALibrary", ModuleKind::Text, "cannot be loaded: "},
                      InitCase{"NotAPkcs11Module", ModuleKind::OtherLibrary,
                               "not a PKCS#11 module: no C_GetFunctionList"},
                      InitCase{"InitialiseFails", ModuleKind::FailingModule, "C_Initialize returned 0x"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
