// The gateway over libVantor and SoftHSM2: composite operations, records and the operation log.
#include "../vantor/SoftHsmFixture.h"
#include "GatewayTestSupport.h"
#include "common/gateway/TokenGateway.h"
#include "vantor/vantor.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

using gatewaytest::LogTexts;

namespace {

// The gateway's operations, found before the library's functions of the same names.
using TokenGateway::FindKeys;
using TokenGateway::InitTokenLibrary;
using TokenGateway::LoadContainers;
using TokenGateway::NoKeyFound;
using TokenGateway::ReadCertInfo;
using TokenGateway::token_change_upin;
using TokenGateway::token_get_info_ex;
using TokenGateway::token_get_pin_state;
using TokenGateway::token_login;
using TokenGateway::token_set_label;
using TokenGateway::uninit_pkcs11;

// Runs the gateway's operations against real SoftHSM2 tokens and checks the returned codes, the
// filled records and the exact text of the operation log. Provisioning happens once per suite;
// before each test the fixture switches logging on, initialises the library, connects the keys
// through FindKeys and maps token labels to key indexes. It then clears the log, so a test can
// compare the whole log with its own calls. The two parameterised fixtures derive from this one
// and share that sequence. Tokens outlive a single test, so a test that changes one has to put it
// back.
class GatewaySoftHsm : public ::testing::Test
{
protected:
    // The parameterised fixtures inherit this, so the tokens are provisioned again for each of
    // those suites. Provision reports failure as a non-empty text, which is shown as the reason.
    static void SetUpTestSuite()
    {
        const QString error = softhsm::Provision(true);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    void SetUp() override
    {
        // Has to be repeated for every test: it empties the folder and sets KEYLOG_DIR again,
        // which the last test in this file points at a folder that does not exist.
        gatewaytest::EnableLog(QStringLiteral("keylog"));
        ASSERT_EQ(InitTokenLibrary(QLatin1String(softhsm::ModulePath()), QString(), QString(), QString()), 0);
        // FindKeys hands back the result of the last connect, so the check is against NoKeyFound
        // and not for 0.
        ASSERT_NE(FindKeys(count_), NoKeyFound);
        for (int32_t i = 0; i < count_; ++i) {
            TKeyInfo info;
            // A key whose information cannot be read gets no entry, and Key() then answers -1 for
            // its label. Tests go by label because the index of a token is not fixed here.
            if (token_get_info_ex(i, info) == 0)
                keys_[info.label] = i;
        }
        // The setup calls above write log lines of their own; they are dropped here so that they
        // do not appear in the comparisons.
        gatewaytest::ClearLog();
    }
    void TearDown() override { uninit_pkcs11(); }

    // An unknown label gives -1 instead of the exception that at() alone would throw, so the test
    // fails on the gateway's answer or on its own check.
    int32_t Key(const char *label) const { return keys_.count(label) ? keys_.at(label) : -1; }

    int32_t count_ = 0;
    std::map<std::string, int32_t> keys_;
};

TEST_F(GatewaySoftHsm, FindKeysConnectsEveryKeyAndReturnsTheLastConnect)
{
    int32_t count = -1;
    const int32_t rtn = FindKeys(count);
    // alpha .. delta; SoftHSM2's spare slot for a new token is not a key.
    ASSERT_EQ(count, 4);
    QStringList expected = {QStringLiteral("token_find begin kn=32"), QStringLiteral("token_find end rtn=0")};
    const QStringList log = LogTexts();
    ASSERT_EQ(log.size(), 2 + 2 * count);
    int32_t lastConnect = -1;
    for (int32_t i = 0; i < count; ++i) {
        expected << QStringLiteral("token_connect begin keyindex=%1").arg(i);
        ASSERT_TRUE(log[2 + 2 * i + 1].startsWith(QStringLiteral("token_connect end rtn=")));
        lastConnect = log[2 + 2 * i + 1].section(QLatin1Char('='), 1).toInt();
        // The connect result is not fixed by this test, so the end line is taken over as found.
        // The comparison after the loop still proves the begin lines, their indexes and the order.
        expected << log[2 + 2 * i + 1];
    }
    EXPECT_EQ(log, expected);
    EXPECT_EQ(rtn, lastConnect);
}

TEST_F(GatewaySoftHsm, LoginLogsFourAsterisksAndNeverThePin)
{
    int32_t remaining = 0;
    // The log prints the code in decimal, so 0xA0 shows up as rtn=160 below.
    EXPECT_EQ(token_login(Key("gamma"), SecurePin(u"98761234"), remaining), 0xA0);
    EXPECT_EQ(token_login(Key("gamma"), SecurePin(u"1234"), remaining), 0);
    EXPECT_EQ(token_change_upin(Key("gamma"), SecurePin(u"1234"), SecurePin(u"43214321")), 0);
    // Puts the first PIN back, because other tests log in to gamma with 1234 on the same
    // provisioned token.
    EXPECT_EQ(token_change_upin(Key("gamma"), SecurePin(u"43214321"), SecurePin(u"1234")), 0);
    EXPECT_EQ(
        LogTexts(),
        (QStringList{QStringLiteral("token_login begin UPIN=****"), QStringLiteral("token_login end rtn=160"),
                     QStringLiteral("token_login begin UPIN=****"), QStringLiteral("token_login end rtn=0"),
                     QStringLiteral("token_change_upin begin newUPIN=****"),
                     QStringLiteral("token_change_upin end rtn=0"),
                     QStringLiteral("token_change_upin begin newUPIN=****"),
                     QStringLiteral("token_change_upin end rtn=0")}));
    // Searches the whole file, including the part before the text that LogTexts cuts off.
    const QByteArray raw = gatewaytest::RawLog();
    for (const char *pin : {"98761234", "1234", "43214321"})
        EXPECT_FALSE(raw.contains(pin)) << pin;
}

TEST_F(GatewaySoftHsm, LoadContainersKeepsSpacesAndTheFirst65Names)
{
    TKeyInfo info;
    ASSERT_EQ(LoadContainers(Key("alpha"), info), 0);
    // Only the first containerCount entries are names. A set is used because the order in which
    // the module lists the containers does not matter.
    std::set<QByteArray> names(info.containerNames.begin(),
                               info.containerNames.begin() + info.containerCount);
    EXPECT_EQ(names, (std::set<QByteArray>{"Exchange Only", "Sign Only", "Both Pairs", "No CN", "Odd Key",
                                           "Root CA", "Sub CA"}));
    EXPECT_FALSE(info.containersTruncated);
    EXPECT_EQ(LogTexts(), (QStringList{QStringLiteral("container_load_all begin buff_len=8192"),
                                       QStringLiteral("container_load_all end rtn=0")}));

    TKeyInfo many;
    ASSERT_EQ(LoadContainers(Key("delta"), many), 0);
    EXPECT_EQ(many.containerCount, 65);
    EXPECT_TRUE(many.containersTruncated);
    // Reads the whole array, not just a counted part: 65 distinct values show that no name was
    // stored twice when the list was cut.
    std::set<QByteArray> manyNames(many.containerNames.begin(), many.containerNames.end());
    EXPECT_EQ(manyNames.size(), 65u);

    TKeyInfo empty;
    // A stale count of 3 must be overwritten by 0: a token without containers is a success with an
    // empty list, not an error.
    empty.containerCount = 3;
    ASSERT_EQ(LoadContainers(Key("gamma"), empty), 0);
    EXPECT_EQ(empty.containerCount, 0);
}

TEST_F(GatewaySoftHsm, FailedLibraryCallLeavesTheRecordAlone)
{
    TKeyInfo info;
    info.containerCount = 2;
    info.containerNames[0] = "kept";
    // With 4 keys this asks for index 7, past the last one. The values set above must survive, so
    // the record may only be written once the library call has succeeded.
    EXPECT_EQ(LoadContainers(count_ + 3, info), VANTOR_E_BAD_KEY_INDEX);
    EXPECT_EQ(info.containerCount, 2);
    EXPECT_EQ(info.containerNames[0], QByteArray("kept"));

    // The PIN state behaves differently from the container record: the fives go in, and the
    // checked fields must read 0 after the refused call, so a caller cannot take old retry counts
    // for current ones.
    TKeyPinState state{5, 5, 5, 5, 5, 5};
    EXPECT_EQ(token_get_pin_state(Key("beta"), 7, state), VANTOR_E_BAD_ARGUMENT);
    EXPECT_EQ(state.remainingRetries, 0);
    EXPECT_EQ(state.defaultPin, 0);
}

// One container on alpha and the record expected for it. keySpec selects the key pair within the
// container: "Exchange Only" has a certificate under 1 and none under 2.
struct RecordCase
{
    const char *container;
    int32_t keySpec;
    const char *subject;
    const char *issuer;
    int32_t kind;
    int32_t algorithm;
    int32_t bits;
};

class GatewayRecords : public GatewaySoftHsm, public ::testing::WithParamInterface<RecordCase>
{
};

// ReadCertInfo works in three logged steps: it fetches the certificate, then the public key, then
// parses the certificate. That makes six log lines. The end line of the public key step, log[3],
// is not compared, since that step fails for "Odd Key" while the record as a whole still succeeds.
TEST_P(GatewayRecords, ReadCertInfoFillsTheRecord)
{
    const RecordCase &c = GetParam();
    auto rec = std::make_unique<TKeyCertInfo>();
    ASSERT_EQ(ReadCertInfo(Key("alpha"), QString::fromUtf8(c.container), c.keySpec, *rec), 0);
    EXPECT_GT(rec->certificateLength, 300u);
    EXPECT_EQ(rec->subjectName, QString::fromUtf8(c.subject));
    EXPECT_EQ(rec->issuerName, QString::fromUtf8(c.issuer));
    EXPECT_EQ(rec->kind, c.kind);
    EXPECT_EQ(rec->keyAlgorithm, c.algorithm);
    EXPECT_EQ(rec->keyBits, c.bits);
    EXPECT_EQ(rec->version, 3);
    EXPECT_FALSE(rec->serialNumber.isEmpty());
    // The text must be built from the same three numbers, padded with zeroes: 2024, 3, 7 gives
    // "2024-03-07".
    EXPECT_EQ(rec->notBeforeText,
              QString::asprintf("%.4d-%.2d-%.2d", rec->notBefore[0], rec->notBefore[1], rec->notBefore[2]));
    EXPECT_EQ(rec->notBefore[3], 0) << "only year, month and day are copied";
    const QString name = QString::fromUtf8(c.container);
    const QStringList log = LogTexts();
    ASSERT_EQ(log.size(), 6);
    EXPECT_EQ(log[0], QStringLiteral("container_get_cert begin cont_id=") + name);
    EXPECT_EQ(log[1], QStringLiteral("container_get_cert end rtn=0"));
    EXPECT_EQ(log[2], QStringLiteral("container_get_pubkey begin cont_id=") + name);
    EXPECT_EQ(log[4], QStringLiteral("helper_get_cert_info2 begin Name="));
    EXPECT_EQ(log[5], QStringLiteral("helper_get_cert_info2 end rtn=0"));
}

INSTANTIATE_TEST_SUITE_P(
    Alpha, GatewayRecords,
    ::testing::Values(RecordCase{"Exchange Only", 1, "Alice Exchange", "Test Sub CA", 0, 0, 2048},
                      RecordCase{"Sign Only", 2, "Alice Signature", "Test Sub CA", 0, 3, 256},
                      RecordCase{"Root CA", 2, "Test Root CA", "Test Root CA", 1, 0, 2048},
                      RecordCase{"Sub CA", 2, "Test Sub CA", "Test Root CA", 2, 0, 2048},
                      // Its public key cannot be read: the record keeps the zeroes.
                      RecordCase{"Odd Key", 2, "Odd Key", "Test Sub CA", 0, 0, 0}),
    [](const ::testing::TestParamInfo<RecordCase> &info) {
        std::string name = info.param.container;
        // GoogleTest does not accept spaces in test names, so "Exchange Only" becomes
        // "ExchangeOnly". Containers that differ only in spaces would collide.
        std::erase(name, ' ');
        return name;
    });

// The first step's error is returned unchanged and ends the sequence: two log lines instead of
// six, with no public key or parsing step.
TEST_F(GatewaySoftHsm, MissingKeySpecStopsReadCertInfoAtOnce)
{
    auto rec = std::make_unique<TKeyCertInfo>();
    EXPECT_EQ(ReadCertInfo(Key("alpha"), QStringLiteral("Exchange Only"), 2, *rec), VANTOR_E_NOT_FOUND);
    EXPECT_EQ(LogTexts(),
              (QStringList{QStringLiteral("container_get_cert begin cont_id=Exchange Only"),
                           QStringLiteral("container_get_cert end rtn=%1").arg(VANTOR_E_NOT_FOUND)}));
}

// A refused call is logged like any other, and the non-ASCII label has to come through the log's
// UTF-8 intact.
TEST_F(GatewaySoftHsm, RenamingIsNotSupportedOnSoftHsm)
{
    EXPECT_EQ(token_set_label(Key("beta"), QStringLiteral("新名字")), VANTOR_E_NOT_SUPPORTED);
    EXPECT_EQ(LogTexts(),
              (QStringList{QStringLiteral("token_set_label begin KeyName=新名字"),
                           QStringLiteral("token_set_label end rtn=%1").arg(VANTOR_E_NOT_SUPPORTED)}));
}

TEST_F(GatewaySoftHsm, InitialisationLogsOnlyThePlainCall)
{
    ASSERT_EQ(uninit_pkcs11(), 0);
    // Passing the three further strings must leave no trace in the log: the expected lines go
    // straight from one uninit_pkcs11 pair to the next. Each initialisation is preceded by an
    // uninit_pkcs11, the first one undoing SetUp's.
    ASSERT_EQ(InitTokenLibrary(QLatin1String(softhsm::ModulePath()), QStringLiteral("USB\\VID_1EA8"),
                               QStringLiteral("oem"), QStringLiteral("app")),
              0);
    ASSERT_EQ(uninit_pkcs11(), 0);
    // The plain call is logged, and it leaves the library initialised for TearDown to release.
    ASSERT_EQ(InitTokenLibrary(QLatin1String(softhsm::ModulePath()), QString(), QString(), QString()), 0);
    EXPECT_EQ(LogTexts(),
              (QStringList{QStringLiteral("uninit_pkcs11 begin"), QStringLiteral("uninit_pkcs11 end rtn=0"),
                           QStringLiteral("uninit_pkcs11 begin"), QStringLiteral("uninit_pkcs11 end rtn=0"),
                           QStringLiteral("init_pkcs11 begin pName=%1").arg(softhsm::ModulePath()),
                           QStringLiteral("init_pkcs11 end rtn=0")}));
}

// One call of a single-call operation and the begin line it must write; %1 is the key index.
struct LogLineCase
{
    // Serves both as the start of the expected end line and as the test's name, so it may hold
    // only letters, digits and underscores.
    const char *name;
    const char *begin;
    // Returns the operation's own result, which the end line has to repeat. A plain function
    // pointer suffices because the lambdas capture nothing.
    int32_t (*call)(int32_t key);
};

class GatewayLogLines : public GatewaySoftHsm, public ::testing::WithParamInterface<LogLineCase>
{
};

TEST_P(GatewayLogLines, WritesItsBeginAndEndLineAroundTheCall)
{
    const LogLineCase &c = GetParam();
    // A key other than the first, so that a wrong index in the line shows.
    const int32_t key = Key("gamma") > 0 ? Key("gamma") : Key("beta");
    // Also stops the test when neither label was found, since Key() then gives -1.
    ASSERT_GT(key, 0);
    const int32_t rtn = c.call(key);
    // The call need not succeed: whatever code it returned must be in the end line. The container
    // cases have no %1 in their begin text, and arg() then leaves the text as it is.
    EXPECT_EQ(LogTexts(), (QStringList{QString::fromUtf8(c.begin).arg(key),
                                       QStringLiteral("%1 end rtn=%2").arg(QLatin1String(c.name)).arg(rtn)}));
}

INSTANTIATE_TEST_SUITE_P(
    SingleCalls, GatewayLogLines,
    ::testing::Values(LogLineCase{"token_connect", "token_connect begin keyindex=%1",
                                  [](int32_t k) { return TokenGateway::token_connect(k); }},
                      LogLineCase{"token_get_info_ex", "token_get_info_ex begin KID=%1",
                                  [](int32_t k) {
                                      TKeyInfo info;
                                      return TokenGateway::token_get_info_ex(k, info);
                                  }},
                      LogLineCase{"token_get_pin_state", "token_get_pin_state begin KID=%1",
                                  [](int32_t k) {
                                      TKeyPinState state;
                                      return TokenGateway::token_get_pin_state(k, 1, state);
                                  }},
                      LogLineCase{"token_logout", "token_logout begin KID=%1",
                                  [](int32_t k) { return TokenGateway::token_logout(k); }},
                      LogLineCase{"token_reload_all_objects", "token_reload_all_objects begin slot_id=%1",
                                  [](int32_t k) { return TokenGateway::token_reload_all_objects(k); }},
                      LogLineCase{"container_get_pubkey", "container_get_pubkey begin container_id=My Keys",
                                  [](int32_t k) {
                                      int32_t algorithm = 0, bits = 0;
                                      uint8_t blob[256] = {};
                                      uint32_t length = sizeof blob;
                                      return TokenGateway::container_get_pubkey(
                                          k, QStringLiteral("My Keys"), 1, &algorithm, &bits, blob, &length);
                                  }},
                      LogLineCase{"container_get_prikey", "container_get_prikey begin container_id=My Keys",
                                  [](int32_t k) {
                                      int32_t algorithm = 0, bits = 0;
                                      return TokenGateway::container_get_prikey(k, QStringLiteral("My Keys"),
                                                                                2, &algorithm, &bits);
                                  }}),
    [](const ::testing::TestParamInfo<LogLineCase> &info) { return std::string(info.param.name); });

// The folder is named but not created, which is what turns logging off. The gateway must not
// create it either, and finding keys and logging in must give the same results as with a log.
TEST_F(GatewaySoftHsm, WithoutTheLogFolderNothingIsWrittenAndResultsAreTheSame)
{
    const QString missing =
        qEnvironmentVariable("TOKEN_TEST_ROOT", QDir::tempPath()) + QStringLiteral("/nolog");
    setenv("KEYLOG_DIR", missing.toLocal8Bit().constData(), 1);
    int32_t count = 0;
    FindKeys(count);
    EXPECT_EQ(count, 4);
    int32_t remaining = 0;
    EXPECT_EQ(token_login(Key("gamma"), SecurePin(u"1234"), remaining), 0);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

} // namespace
