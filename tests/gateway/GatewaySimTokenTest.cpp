// The gateway over libVantor and the simulated key: PIN handling as the programs see it, renaming
// and a key pulled out between operations.
#include "../vantor/SimTokenFixture.h"
#include "GatewayTestSupport.h"
#include "common/gateway/TokenGateway.h"
#include "vantor/vantor.h"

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

class GatewaySimToken : public ::testing::Test
{
protected:
    void SetUp() override
    {
        simkey::ResetStore();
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
        int32_t count = 0;
        ASSERT_EQ(FindKeys(count), 0);
        ASSERT_EQ(count, 1);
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
    EXPECT_NE(token_login(0, SecurePin(u"11112222"), remaining), 0);
    EXPECT_EQ(remaining, 0);
    TKeyPinState state;
    ASSERT_EQ(token_get_pin_state(0, 1, state), 0);
    EXPECT_EQ(state.locked, 1);
    EXPECT_EQ(state.remainingRetries, 0);
    EXPECT_EQ(state.maxRetries, 3);
    const QStringList log = LogTexts();
    EXPECT_EQ(log.count(QStringLiteral("token_login begin UPIN=****")), 3);
    EXPECT_FALSE(gatewaytest::RawLog().contains("11112222"));
}

TEST_F(GatewaySimToken, RenamesTheKey)
{
    ASSERT_EQ(token_set_label(0, QStringLiteral("我的证书")), 0);
    TKeyInfo info;
    ASSERT_EQ(token_get_info_ex(0, info), 0);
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
    EXPECT_EQ(rec->kind, 1);

    ASSERT_EQ(simkey::Sim(Args({"remove", "SIMA"})), 0);
    EXPECT_NE(ReadCertInfo(0, QStringLiteral("Bank Signing Key"), 2, *rec), 0);
    TKeyInfo after;
    EXPECT_NE(LoadContainers(0, after), 0);
    EXPECT_NE(token_get_info_ex(0, after), 0);
    int32_t count = -1;
    EXPECT_EQ(FindKeys(count), TokenGateway::NoKeyFound);
    EXPECT_EQ(count, 0);
}

} // namespace
