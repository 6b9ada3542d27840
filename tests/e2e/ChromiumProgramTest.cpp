// TokenTray with the installed Chromium on the simulated key's USB face: the monitor registers the
// key's own PKCS#11 module, and Chromium logs in with the key's certificate to a local TLS server
// that requires one (ChromiumProgramFixture.h, ChromiumUsbKeyFixture.h).
#include "ChromiumUsbKeyFixture.h"

namespace {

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
