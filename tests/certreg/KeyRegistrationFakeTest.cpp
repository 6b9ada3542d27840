// KeyRegistration driven over the fake gateway: made-up keys whose certificates are real, and
// the token library's real store functions on a private NSS database. What the pass reads from
// the keys, what it stores under which key, what a pull removes, the tries after a failure that
// may pass, and the queue of roots waiting for the user's answer.
#include "common/certconsent/ConsentRecord.h"
#include "common/certconsent/RootConsent.h"
#include "common/certreg/KeyRegistration.h"

#include "FakeTokenGateway.h"
#include "NssDbTool.h"
#include "RegistrationRecord.h"
#include "TestCerts.h"
#include "UserCertStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <memory>

using testcerts::Intermediate;
using testcerts::KeyAlg;
using testcerts::Root;
using testcerts::Usage;

namespace {

QByteArray bytes(const testcerts::Der &der)
{
    return QByteArray(reinterpret_cast<const char *>(der.data()), static_cast<qsizetype>(der.size()));
}

QString fingerprint(const QByteArray &der)
{
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex().toUpper());
}

const QString kCsp = QStringLiteral("Fake CSP");

class KeyRegistrationFake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        ::setenv("TOKEN_NSSDB", ("sql:" + tmp.path() + "/nssdb").toLocal8Bit().constData(), 1);
        ::setenv("KEYLOG_DIR", (tmp.path() + "/log").toLocal8Bit().constData(), 1);
        QDir().mkpath(tmp.path() + "/log");
        QDir().mkpath(tmp.path() + "/user");
    }
    void TearDown() override
    {
        ::unsetenv("TOKEN_NSSDB");
        ::unsetenv("KEYLOG_DIR");
    }

    CertRegistrationOptions options(int32_t mode = 0) const
    {
        CertRegistrationOptions o;
        o.cspName = kCsp;
        o.regCertMode = mode;
        o.userFolder = tmp.path() + "/user";
        return o;
    }

    // A key with one end-entity certificate per key spec in container "Pair", issued to
    // "<serial> Exchange" and "<serial> Signature".
    static FakeTokenGateway::Key pairKey(const QString &serial)
    {
        FakeTokenGateway::Key key = FakeTokenGateway::MakeKey(serial);
        for (const auto &[spec, usage, name] :
             {std::tuple{KeySpecExchange, Usage::Exchange, "Exchange"},
              std::tuple{KeySpecSignature, Usage::Signature, "Signature"}}) {
            FakeTokenGateway::Cert cert(QStringLiteral("Pair"), spec, QString());
            cert.der = bytes(Intermediate().issue(serial.toStdString() + " " + name, KeyAlg::Rsa, usage));
            key.certs.push_back(cert);
        }
        return key;
    }

    // Plugs K0 and K1, each a pair key that also carries this authority in its own container.
    void plugTwoKeysWith(const QString &container, const testcerts::Der &authority)
    {
        for (const QString &serial : {QStringLiteral("K0"), QStringLiteral("K1")}) {
            FakeTokenGateway::Key key = pairKey(serial);
            FakeTokenGateway::Cert cert(container, KeySpecSignature, QString());
            cert.der = bytes(authority);
            key.certs.push_back(cert);
            gateway.keys.push_back(key);
        }
    }

    // The record's personal entries of the provider, by key serial number: how many each.
    static std::map<std::string, int> personalByKey()
    {
        std::vector<certstore::RegistrationEntry> entries;
        EXPECT_EQ(certstore::UserCertStore().registrations(entries), certstore::StoreOk);
        std::map<std::string, int> out;
        for (const auto &e : entries) {
            if (e.store == certstore::StoreName::My && e.provider == kCsp.toStdString())
                ++out[e.keySerial];
        }
        return out;
    }

    QTemporaryDir tmp;
    FakeTokenGateway gateway;
    KeyRegistration registration{gateway};
};

// Each certificate is read from the key once, the public key only for an end-entity certificate
// and only once; nothing goes back into the token library to be parsed. Every kind reaches its
// store, and the mode decides by the algorithm of the container's public key.
TEST_F(KeyRegistrationFake, PassReadsEachCertificateOnceAndStoresItByKind)
{
    FakeTokenGateway::Key key = FakeTokenGateway::MakeKey(QStringLiteral("K0"));
    FakeTokenGateway::Cert root(QStringLiteral("Root"), KeySpecSignature, QString());
    root.der = bytes(Root().der());
    FakeTokenGateway::Cert issuing(QStringLiteral("Issuing"), KeySpecSignature, QString());
    issuing.der = bytes(Intermediate().der());
    FakeTokenGateway::Cert rsa(QStringLiteral("Pair"), KeySpecExchange, QString());
    rsa.der = bytes(Intermediate().issue("Pass RSA", KeyAlg::Rsa, Usage::Exchange));
    FakeTokenGateway::Cert ecc(QStringLiteral("Pair"), KeySpecSignature, QString());
    ecc.der = bytes(Intermediate().issue("Pass ECC", KeyAlg::Ec, Usage::Signature));
    ecc.keyAlgorithm = KeyAlgorithmECC;
    FakeTokenGateway::Cert junk(QStringLiteral("Junk"), KeySpecSignature, QString());
    junk.der = QByteArray("not a certificate");
    key.certs = {root, issuing, rsa, ecc, junk};
    gateway.keys = {key};

    // Mode 1: every end-entity certificate except ECC.
    ASSERT_EQ(registration.registerKey(0, options(1)), 0);
    EXPECT_EQ(gateway.CallCount(QStringLiteral("ReadCertInfo")), 0);
    // Four containers, two key specs each: every slot asked once, five certificates found.
    EXPECT_EQ(gateway.CallCount(QStringLiteral("container_get_cert")), 8);
    EXPECT_EQ(gateway.CallCount(QStringLiteral("container_get_pubkey")), 2) << "the two end-entity ones";
    QStringList stored;
    for (const QString &call : gateway.calls) {
        if (call.startsWith(QLatin1String("container_addcert")) || call.startsWith(QLatin1String("helper_")))
            stored << call;
    }
    EXPECT_EQ(stored, (QStringList{"helper_store_begin(K0)", "helper_add_root_cert_to_store(CA)",
                                   "container_addcert_to_store(Pair,Fake CSP,1)", "helper_store_end"}));
    EXPECT_EQ(personalByKey(), (std::map<std::string, int>{{"K0", 1}}));
    // The root waits for the user's answer.
    const QList<PendingRoot> pending = registration.pendingRoots().takeAll();
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].der, root.der);
    EXPECT_EQ(pending[0].fingerprint, fingerprint(root.der));
}

// A failed personal-store addition stops the pass with the library's code plus the key spec's
// offset; what was added before stays.
TEST_F(KeyRegistrationFake, FailedAdditionStopsThePassWithTheSpecsOffset)
{
    gateway.keys = {pairKey(QStringLiteral("K0"))};
    int additions = 0;
    gateway.onCall = [&](const QString &name, int32_t) {
        if (name == QLatin1String("container_addcert_to_store") && ++additions == 2)
            gateway.failing[name] = 0x77;
    };
    EXPECT_EQ(registration.registerKey(0, options()), RegFailSignatureOffset + 0x77);
    EXPECT_EQ(personalByKey(), (std::map<std::string, int>{{"K0", 1}}));
    EXPECT_FALSE(registration.lastFailureCanPass());
}

// A pull takes the pulled key's certificates by its serial number and nothing else: the other
// key of the same provider keeps its entries, and no key is read or registered again.
TEST_F(KeyRegistrationFake, RemovalByKeyLeavesTheOtherKeyAlone)
{
    gateway.keys = {pairKey(QStringLiteral("K0")), pairKey(QStringLiteral("K1"))};
    ASSERT_EQ(registration.registerKey(0, options()), 0);
    ASSERT_EQ(registration.registerKey(1, options()), 0);
    ASSERT_EQ(personalByKey(), (std::map<std::string, int>{{"K0", 2}, {"K1", 2}}));

    const int callsBefore = static_cast<int>(gateway.calls.size());
    EXPECT_EQ(registration.removeKey(kCsp, QStringLiteral("K0")), 0);
    EXPECT_EQ(personalByKey(), (std::map<std::string, int>{{"K1", 2}}));
    EXPECT_EQ(gateway.calls.size(), callsBefore)
        << gateway.calls.mid(callsBefore).join(QLatin1Char(' ')).toStdString();

    // Removing a key that registered nothing, or with no serial number, changes nothing.
    EXPECT_EQ(registration.removeKey(kCsp, QStringLiteral("K9")), 0);
    EXPECT_EQ(registration.removeKey(kCsp, QString()), 0);
    EXPECT_EQ(personalByKey(), (std::map<std::string, int>{{"K1", 2}}));
    // The provider's removal takes the rest.
    EXPECT_EQ(registration.removeProvider(kCsp), 0);
    EXPECT_TRUE(personalByKey().empty());
}

// A Firefox profile holds the authorities alone, which every plugged key needs: a pull leaves
// them while another key's certificates remain, the last one takes them.
TEST_F(KeyRegistrationFake, ProfileKeepsTheAuthoritiesUntilTheLastKeyGoes)
{
    const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
    const QString firefox = home + QStringLiteral("/.mozilla/firefox");
    const std::string profile = (firefox + QStringLiteral("/fake1234.default")).toStdString();
    // The home folder outlives the test: later tests must not find this profile.
    struct RemoveProfiles
    {
        QString dir;
        ~RemoveProfiles() { QDir(dir).removeRecursively(); }
    } removeProfiles{firefox};
    ASSERT_TRUE(nsstool::CreateEmptyDb(profile));
    {
        QFile ini(firefox + QStringLiteral("/profiles.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Profile0]\nName=default\nIsRelative=1\nPath=fake1234.default\nDefault=1\n\n"
                  "[General]\nStartWithLastProfile=1\nVersion=2\n");
    }
    plugTwoKeysWith(QStringLiteral("Issuing"), Intermediate().der());
    ASSERT_EQ(registration.registerKey(0, options()), 0);
    ASSERT_EQ(registration.registerKey(1, options()), 0);
    const certstore::UserCertStore profileStore(certstore::StoreOptions{profile, {}});
    const testcerts::Der &issuing = Intermediate().der();
    ASSERT_TRUE(profileStore.holds(issuing.data(), issuing.size()));

    ASSERT_EQ(registration.removeKey(kCsp, QStringLiteral("K0")), 0);
    EXPECT_TRUE(profileStore.holds(issuing.data(), issuing.size()));
    EXPECT_TRUE(certstore::UserCertStore().holds(issuing.data(), issuing.size()));
    ASSERT_EQ(registration.removeKey(kCsp, QStringLiteral("K1")), 0);
    EXPECT_FALSE(profileStore.holds(issuing.data(), issuing.size()));
    EXPECT_FALSE(certstore::UserCertStore().holds(issuing.data(), issuing.size()));
}

// The question's queue is the registration's: a root two keys carry waits once; an answer is
// remembered and a trusted root added; a root answered meanwhile is settled without a box.
TEST_F(KeyRegistrationFake, RootsWaitOnceInTheRegistrationsQueue)
{
    plugTwoKeysWith(QStringLiteral("Root"), Root().der());
    const QString rootPrint = fingerprint(bytes(Root().der()));
    ASSERT_EQ(registration.registerKey(0, options()), 0);
    ASSERT_EQ(registration.registerKey(1, options()), 0);
    QList<PendingRoot> pending = registration.pendingRoots().takeAll();
    ASSERT_EQ(pending.size(), 1);
    EXPECT_TRUE(registration.pendingRoots().isEmpty());

    // Answered meanwhile (in the other program, say): the step follows the answer, no box.
    registration.pendingRoots().add(pending[0]);
    RecordRootConsent(options().userFolder, rootPrint, true);
    gateway.calls.clear();
    RootConsentStep step(registration);
    EXPECT_EQ(step.ask(nullptr), 0);
    EXPECT_TRUE(registration.pendingRoots().isEmpty());
    EXPECT_EQ(gateway.calls, QStringList{QStringLiteral("helper_add_root_cert_to_store(ROOT)")});
    EXPECT_TRUE(certstore::UserCertStore().holds(Root().der().data(), Root().der().size()));

    // Trusted before: the next pass adds it itself and queues nothing. Refused: neither.
    for (const bool trusted : {true, false}) {
        RecordRootConsent(options().userFolder, rootPrint, trusted);
        gateway.calls.clear();
        ASSERT_EQ(registration.registerKey(0, options()), 0);
        EXPECT_EQ(gateway.CallCount(QStringLiteral("helper_add_root_cert_to_store")), trusted ? 1 : 0);
        EXPECT_TRUE(registration.pendingRoots().isEmpty());
    }
    EXPECT_EQ(RememberedRootConsent(options().userFolder, rootPrint), 0);
}

// The tries after a failure that may pass: after each delay while the outcome says again, until
// one registers (told once) or the tries are over; a key is tried once at a time, and no try
// outlives the schedule.
struct RetryCase
{
    const char *name;
    std::vector<RetrySchedule::Outcome> outcomes; // what each try comes to
    int tries;                                    // tries made
    bool registered;
};

class RetryTries : public ::testing::TestWithParam<RetryCase>
{
};

TEST_P(RetryTries, FollowTheOutcomes)
{
    using O = RetrySchedule::Outcome;
    RetrySchedule schedule;
    schedule.setDelays({10, 10, 10});
    int tries = 0, told = 0;
    const auto &outcomes = GetParam().outcomes;
    schedule.start(
        QStringLiteral("K0"),
        [&](int number) {
            EXPECT_EQ(number, ++tries);
            return tries <= static_cast<int>(outcomes.size()) ? outcomes[static_cast<size_t>(tries - 1)]
                                                              : O::Again;
        },
        [&] { ++told; });
    EXPECT_TRUE(schedule.trying(QStringLiteral("K0")));
    // A second start for the same key while it is tried changes nothing.
    schedule.start(
        QStringLiteral("K0"), [](int) { return O::Registered; }, [&] { told += 100; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !schedule.trying(QStringLiteral("K0")); }, 5000));
    EXPECT_EQ(tries, GetParam().tries);
    EXPECT_EQ(told, GetParam().registered ? 1 : 0);
}

using O = RetrySchedule::Outcome;
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryTries,
    ::testing::Values(RetryCase{"FirstTryRegisters", {O::Registered}, 1, true},
                      RetryCase{"ThirdTryRegisters", {O::Again, O::Again, O::Registered}, 3, true},
                      RetryCase{"KeyGoneEndsTheTries", {O::Again, O::Over}, 2, false},
                      RetryCase{"GivenUpAfterTheLastDelay", {}, 3, false}),
    [](const ::testing::TestParamInfo<RetryCase> &info) { return std::string(info.param.name); });

TEST(RetrySchedule, NoTryRunsOnceTheScheduleIsGone)
{
    int tries = 0;
    {
        RetrySchedule schedule;
        schedule.setDelays({20});
        schedule.start(QStringLiteral("K0"), [&](int) { return ++tries, RetrySchedule::Outcome::Registered; },
                       {});
    }
    // A timer started after the try's, with a longer delay, fires after the try would have.
    bool later = false;
    QTimer::singleShot(60, [&] { later = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return later; }, 5000));
    EXPECT_EQ(tries, 0);
}

} // namespace
