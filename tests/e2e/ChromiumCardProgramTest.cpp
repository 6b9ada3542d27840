// TokenTray with the installed Chromium on the card stack: the simulated key as a PIV card in
// vsmartcard-vpcd's reader, the session's pcscd (scripts/pcscd-session.sh) and OpenSC's PKCS#11
// module named by APPInfo.ini. The monitor registers the card's certificates and OpenSC's module
// in the user's NSS database, and Chromium logs in through OpenSC with the card's certificate to a
// local TLS server that requires one, the PIN typed into Chromium's dialog
// (ChromiumProgramFixture.h). Skipped outside a pcscd session or without OpenSC.
#include "CardStack.h"
#include "ChromiumProgramFixture.h"

namespace {

const QString kOpenSc = e2e::OpenScModule();

class ChromiumCardProgram : public ChromiumProgramFixture
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("PCSCD_SESSION"))
            GTEST_SKIP() << "not inside a pcscd session (scripts/pcscd-session.sh)";
        if (!QFileInfo::exists(kOpenSc))
            GTEST_SKIP() << "OpenSC's module is not installed";
        ChromiumProgramFixture::SetUp();
    }

    void TearDown() override
    {
        if (!root_.isEmpty())
            Simtoken({QStringLiteral("card"), QStringLiteral("remove"), kDemoKey});
        ChromiumProgramFixture::TearDown();
    }

    void MakeApplicationFolder(const QString &app) override { e2e::MakeCardAppFolder(app, kBin); }
    QString ModuleLibrary() const override { return kOpenSc; }
    // OpenSC marks a PIV card's signature keys as wanting the user's consent for each signature
    // (CKA_ALWAYS_AUTHENTICATE: the 9C key, and a retired slot's key whose certificate allows
    // non-repudiation), so NSS logs in once more, with the PIN asked again, before it signs.
    int PinPrompts() const override { return 2; }
    // The card goes into vpcd's first reader, which listens once pcscd has loaded it.
    bool PlugIn() override
    {
        return QTest::qWaitFor(
            [&] {
                return Simtoken({QStringLiteral("card"), QStringLiteral("insert"), kDemoKey,
                                 QStringLiteral("--reader"), QStringLiteral("0")}) == 0;
            },
            kWaitMs);
    }
};

TEST_F(ChromiumCardProgram, LogsInThroughOpenScWithTheCardsCertificateChosenInItsChooser)
{
    LogIn(Choice::InChooser);
}

} // namespace
