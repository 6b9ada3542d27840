// TokenTray with the installed Chromium on the simulated key's USB face: the monitor registers the
// key's own PKCS#11 module, and Chromium logs in with the key's certificate to a local TLS server
// that requires one (ChromiumProgramFixture.h).
#include "ChromiumProgramFixture.h"

namespace {

// The key's libraries that browsers load: in a sanitizer build a copy built without the
// sanitizers, as a browser cannot load a module built with them.
const QString kModuleDir = QStringLiteral(E2E_BROWSER_MODULE_DIR);

class ChromiumProgram : public ChromiumProgramFixture
{
protected:
    void MakeApplicationFolder(const QString &app) override
    {
        e2e::MakeBrowserAppFolder(app, kBin, kModuleDir);
    }
    QString ModuleLibrary() const override { return kModuleDir + QStringLiteral("/libsimtoken-pkcs11.so"); }
    bool PlugIn() override { return Simtoken({QStringLiteral("insert"), kDemoKey}) == 0; }
};

// The managed policy lives under /etc: written only when the test runs as root (CI), and removed
// afterwards.
TEST_F(ChromiumProgram, LogsInWithTheKeysCertificateChosenByManagedPolicy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the managed policy is written only as root";
    LogIn(Choice::ByPolicy);
}

TEST_F(ChromiumProgram, LogsInWithTheKeysCertificateChosenInItsChooserAndAsksThePinOnlyThen)
{
    LogIn(Choice::InChooser);
}

} // namespace
