// TokenTray with Chromium when the user's NSS database also loads p11-kit-proxy (as
// `modutil -add p11-kit-proxy -libfile p11-kit-proxy.so` puts it there) and the simulated key's
// module is registered with p11-kit for the whole system, as its package does. Run by
// with-p11kit-module.sh: as an ordinary user, with p11-kit's module folder holding only the key's
// module file. The monitor keeps the proxy from serving the key's module (a p11-kit module file in
// the user's folder), so Chromium reaches the key only through the monitor's own module entry,
// whose certificates are public: the certificate chooser comes before the PIN dialog, and Chromium
// logs in with the PIN typed then. The file goes when the monitor ends; p11-kit-proxy stays.
#include "ChromiumUsbKeyFixture.h"

namespace {

class ChromiumWithP11KitProxy : public ChromiumProgram
{
protected:
    void SetUp() override
    {
        systemModuleFile_ = qEnvironmentVariable("E2E_P11KIT_MODULE_FILE");
        if (systemModuleFile_.isEmpty())
            GTEST_SKIP()
                << "runs as root through with-p11kit-module.sh (a mount namespace and an ordinary user)";
        if (QStandardPaths::findExecutable(QStringLiteral("modutil")).isEmpty())
            GTEST_SKIP() << "modutil is not installed (scripts/install-deps.sh)";
        ChromiumProgram::SetUp();
    }

    QString UserModuleFile() const
    {
        return root_ + QStringLiteral("/config/pkcs11/modules/simtoken.module");
    }

    bool LoadsProxy() const
    {
        QFile f(NssDatabase() + QStringLiteral("/pkcs11.txt"));
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("library=p11-kit-proxy.so\n");
    }

    void BeforeMonitorStarts() override
    {
        ASSERT_TRUE(QFileInfo(systemModuleFile_).isFile()) << systemModuleFile_.toStdString();
        ASSERT_TRUE(QDir().mkpath(NssDatabase()));
        const QString db = QStringLiteral("sql:") + NssDatabase();
        const Outcome created = RunTool(
            QStringLiteral("modutil"),
            {QStringLiteral("-create"), QStringLiteral("-dbdir"), db, QStringLiteral("-force")}, env_);
        ASSERT_EQ(created.exitCode, 0) << created.output.toStdString();
        const Outcome added = RunTool(QStringLiteral("modutil"),
                                      {QStringLiteral("-dbdir"), db, QStringLiteral("-add"),
                                       QStringLiteral("p11-kit-proxy"), QStringLiteral("-libfile"),
                                       QStringLiteral("p11-kit-proxy.so"), QStringLiteral("-force")},
                                      env_);
        ASSERT_EQ(added.exitCode, 0) << added.output.toStdString();
        ASSERT_TRUE(LoadsProxy());
    }

    void AfterRegistration() override
    {
        // Checked without stopping: what Chromium does next is the point of the test.
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(UserModuleFile()).isFile(); }, kWaitMs))
            << OperationLog();
        QFile f(UserModuleFile());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly) && f.readAll().contains("\ndisable-in: p11-kit-proxy\n"));
        EXPECT_TRUE(LoadsProxy());
    }

    void AfterMonitorEnded() override
    {
        EXPECT_FALSE(QFileInfo::exists(UserModuleFile()));
        EXPECT_TRUE(LoadsProxy());
        EXPECT_TRUE(QFileInfo(systemModuleFile_).isFile());
    }

    QString systemModuleFile_;
};

TEST_F(ChromiumWithP11KitProxy, TheChooserComesBeforeThePinAndChromiumLogsIn)
{
    LogIn(Choice::InChooser);
}

} // namespace
