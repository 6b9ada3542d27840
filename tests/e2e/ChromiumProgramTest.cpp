// TokenTray with the installed Chromium, in a private desktop (scripts/desktop-session.sh): the
// simulated key is plugged in, the monitor registers its certificates and module in the user's
// NSS database, and Chromium logs in with one of them to a local `openssl s_server` that requires
// a client certificate; the PIN is typed into Chromium's own dialog with xdotool. The certificate
// is chosen either by Chromium's managed policy, written for the test and removed after it (only
// when the test runs as root, as in CI), or in Chromium's certificate chooser answered with keys,
// which changes nothing outside the test's own folders. Skipped when Chromium is not installed.
#include "ChromiumProgramFixture.h"

#include <unistd.h>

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
