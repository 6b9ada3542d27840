// The gateway over libVantor and the simulated key: PIN handling as the programs see it, renaming
// and a key pulled out between operations.
#include "../vantor/SimTokenFixture.h"
#include "GatewayTestSupport.h"
#include "common/gateway/ModuleWaits.h"
#include "common/gateway/TokenGateway.h"
#include "vantor/vantor.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

using gatewaytest::LogTexts;

namespace {

using TokenGateway::FindKeys;
using TokenGateway::InitTokenLibrary;
using TokenGateway::LoadContainers;
using TokenGateway::ReadCertInfo;
using TokenGateway::token_get_info_ex;
using TokenGateway::token_get_pin_state;
using TokenGateway::token_login;
using TokenGateway::token_set_label;
using TokenGateway::uninit_pkcs11;

using simkey::Args;

// Each test starts from a reset store holding one inserted key, SIMA, with two certificates, and
// from an initialised library that has already searched for keys. GoogleTest runs TearDown even
// when an ASSERT in SetUp fails.
class GatewaySimToken : public ::testing::Test
{
protected:
    void SetUp() override
    {
        simkey::ResetStore();
        // Three retries is what the login test counts down from: 2, 1, then 0.
        ASSERT_EQ(simkey::Sim(Args({"create", "--serial", "SIMA", "--label", "Key A", "--max-retries", "3"})),
                  0);
        ASSERT_EQ(simkey::Sim(Args(
                      {"add-cert", "--serial", "SIMA", "--container", "Bank Signing Key", "--spec", "2"})),
                  0);
        ASSERT_EQ(simkey::Sim(Args({"add-cert", "--serial", "SIMA", "--container", "Bank Root", "--spec", "2",
                                    "--kind", "root"})),
                  0);
        ASSERT_EQ(simkey::Sim(Args({"insert", "SIMA"})), 0);
        gatewaytest::EnableLog(QStringLiteral("keylog"));
        ASSERT_EQ(InitTokenLibrary(QLatin1String(simkey::ModulePath()), QString(), QString(), QString()), 0);
        // The tests address the key by index 0, so exactly one key has to be found here.
        int32_t count = 0;
        ASSERT_EQ(FindKeys(count), 0);
        ASSERT_EQ(count, 1);
        // Clearing comes last, so the first log line a test reads belongs to its own first call.
        gatewaytest::ClearLog();
    }
    void TearDown() override { uninit_pkcs11(); }
};

TEST_F(GatewaySimToken, LoginShowsRetriesUntilTheLock)
{
    int32_t remaining = -1;
    EXPECT_EQ(token_login(0, SecurePin(u"11112222"), remaining), 0xA0);
    EXPECT_EQ(remaining, 2);
    EXPECT_EQ(token_login(0, SecurePin(u"11112222"), remaining), 0xA0);
    EXPECT_EQ(remaining, 1);
    // The third wrong PIN uses up the last retry; only failure is required here, not the code of
    // the first two attempts.
    EXPECT_NE(token_login(0, SecurePin(u"11112222"), remaining), 0);
    EXPECT_EQ(remaining, 0);
    TKeyPinState state;
    ASSERT_EQ(token_get_pin_state(0, 1, state), 0);
    EXPECT_EQ(state.locked, 1);
    EXPECT_EQ(state.remainingRetries, 0);
    EXPECT_EQ(state.maxRetries, 3);
    const QStringList log = LogTexts();
    // All three attempts are logged with the PIN masked, and the raw log is searched too, so the
    // digits may not appear in any other line either.
    EXPECT_EQ(log.count(QStringLiteral("token_login begin UPIN=****")), 3);
    EXPECT_FALSE(gatewaytest::RawLog().contains("11112222"));
}

TEST_F(GatewaySimToken, RenamesTheKey)
{
    ASSERT_EQ(token_set_label(0, QStringLiteral("我的证书")), 0);
    TKeyInfo info;
    ASSERT_EQ(token_get_info_ex(0, info), 0);
    // The label comes back as UTF-8 bytes: these four characters take twelve, so a conversion
    // through a narrower encoding would show here.
    EXPECT_EQ(QString::fromUtf8(info.label), QStringLiteral("我的证书"));
    EXPECT_STREQ(info.serialNumber, "SIMA");
    EXPECT_EQ(info.initialised, 1);
    EXPECT_EQ(LogTexts().first(), QStringLiteral("token_set_label begin KeyName=我的证书"));
}

TEST_F(GatewaySimToken, KeyPulledOutBetweenOperations)
{
    TKeyInfo info;
    ASSERT_EQ(LoadContainers(0, info), 0);
    ASSERT_EQ(info.containerCount, 2);
    EXPECT_EQ(info.containerNames[0], QByteArray("Bank Signing Key"));
    auto rec = std::make_unique<TKeyCertInfo>();
    ASSERT_EQ(ReadCertInfo(0, QStringLiteral("Bank Root"), 2, *rec), 0);
    // "Bank Root" was added with --kind root in SetUp, and kind 1 is how that shows in the record.
    EXPECT_EQ(rec->kind, 1);

    // The key goes away without any call to the gateway, so the next operations have to notice it
    // themselves.
    ASSERT_EQ(simkey::Sim(Args({"remove", "SIMA"})), 0);
    EXPECT_NE(ReadCertInfo(0, QStringLiteral("Bank Signing Key"), 2, *rec), 0);
    TKeyInfo after;
    EXPECT_NE(LoadContainers(0, after), 0);
    EXPECT_NE(token_get_info_ex(0, after), 0);
    // Starting at -1 shows that FindKeys writes the count, 0, even when its result is NoKeyFound.
    int32_t count = -1;
    EXPECT_EQ(FindKeys(count), TokenGateway::NoKeyFound);
    EXPECT_EQ(count, 0);
}

} // namespace

namespace {

// A module that stops answering: the caller's timers keep running while it waits, the program is
// told once (after the call, on its own thread) and the module function is named in the log;
// after the module answered again, a new stall is told again.
TEST_F(GatewaySimToken, ModuleThatStopsAnsweringIsToldOnceWhileTimersRun)
{
    const QString faults = simkey::Home() + QStringLiteral("/faults");
    // Each call replaces the whole file, so an empty line clears the fault. The file is closed
    // when the lambda returns, before the next module call.
    const auto setFault = [&](const QByteArray &line) {
        QFile file(faults);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(line);
    };
    setFault({});
    setenv("SIMTOKEN_FAULTS", faults.toLocal8Bit().constData(), 1);
    TokenGateway::SetModuleTimeout(600);
    int told = 0;
    TokenGateway::SetNotAnsweringHandler([&] { ++told; });
    int ticks = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    // Declared after the counters and the timer, the guard runs before they are destroyed, also
    // when an ASSERT leaves early. It clears the fault first, since the module cannot answer again
    // until then, and drops the handler that refers to `told`. All this precedes uninit_pkcs11 in
    // TearDown.
    const auto cleanUp = qScopeGuard([&] {
        setFault({});
        QTest::qWaitFor([] { return helper_module_answering() == 1; }, 20000);
        TokenGateway::SetNotAnsweringHandler(nullptr);
        TokenGateway::SetModuleTimeout(0);
        unsetenv("SIMTOKEN_FAULTS");
    });

    // The second round shows that recovery arms the notice again: `told` has to go from 1 to 2.
    for (int stall = 1; stall <= 2; ++stall) {
        SCOPED_TRACE(stall);
        gatewaytest::ClearLog();
        ticks = 0;
        setFault("hang C_GetTokenInfo\n");
        TKeyInfo info;
        EXPECT_EQ(token_get_info_ex(0, info), VANTOR_E_NOT_ANSWERING);
        // A 20 ms timer could fire about 30 times in the 600 ms wait; asking for more than 5
        // leaves room for a slow machine.
        EXPECT_GT(ticks, 5) << "timers did not run while the call waited";
        EXPECT_EQ(LoadContainers(0, info), VANTOR_E_NOT_ANSWERING);
        // Two calls have failed by now, yet the count is still that of the previous round: 0 in
        // the first, 1 in the second.
        EXPECT_EQ(told, stall - 1) << "told inside the call";
        // Waiting here runs the event loop, which lets the notice arrive; the further
        // processEvents() gives a wrong second one the chance to show.
        EXPECT_TRUE(QTest::qWaitFor([&] { return told == stall; }, 5000));
        QCoreApplication::processEvents();
        EXPECT_EQ(told, stall);
        const QStringList log = LogTexts();
        EXPECT_TRUE(log.contains(
            QStringLiteral("module not answering: C_GetTokenInfo in token_get_info_ex after 600 ms")))
            << log.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("token_get_info_ex end rtn=%1").arg(VANTOR_E_NOT_ANSWERING)));

        setFault({});
        // The next round must start from an answering module, and the new search confirms that the
        // key is still found.
        ASSERT_TRUE(QTest::qWaitFor([] { return helper_module_answering() == 1; }, 20000));
        int32_t count = 0;
        ASSERT_EQ(FindKeys(count), 0);
        ASSERT_EQ(count, 1);
    }
}

} // namespace
