#include "common/certconsent/ConsentRecord.h"
#include "common/certconsent/RootConsent.h"
#include "common/certreg/KeyRegistration.h"
#include "common/certreg/OpenProfileFollower.h"
#include "common/certreg/StoreRemoval.h"
#include "common/config/APPInfoAPI.h"
#include "common/config/OpLog.h"
#include "common/config/UserConfigInfoAPI.h"
#include "common/gateway/RealTokenGateway.h"
#include "common/gateway/TokenGateway.h"
#include "common/gateway/TokenGatewayApi.h"
#include "common/ui/MessageBoxes.h"
#include "vantor/vantor.h"

#include "FirefoxProfiles.h"
#include "NssDbTool.h"
#include "ProfileFollow.h"
#include "RegistrationRecord.h"
#include "TempNssDbTest.h"
#include "TestCerts.h"
#include "TestFirefoxFolder.h"
#include "UserCertStore.h"

#include "common/texts/InterfaceTexts.h"
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testcerts::Der;
using testcerts::Intermediate;
using testcerts::KeyAlg;
using testcerts::Root;
using testcerts::Usage;

namespace {

using Listing = std::map<std::string, std::vector<std::string>>;

// One certificate object to put on a token: its container (CKA_LABEL) and certificate.
struct TokenCert
{
    std::string container;
    Der der;
};

bool run(const QString &program, const QStringList &args, std::string *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000))
        return false;
    if (output)
        *output = p.readAll().toStdString();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// SoftHSM2 tokens in a private folder, the token library initialised over them, and a private
// NSS database (TOKEN_NSSDB) and operation log folder (KEYLOG_DIR).
class CertRegistrationTest : public TempNssDbTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TempNssDbTest::SetUp());
        logDir = base + "/log";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + "/tokens")));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(logDir)));
        QFile conf(QString::fromStdString(base + "/softhsm2.conf"));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write(
            ("directories.tokendir = " + base + "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n")
                .c_str());
        conf.close();
        ::setenv("SOFTHSM2_CONF", (base + "/softhsm2.conf").c_str(), 1);
        ::setenv("TOKEN_NSSDB", ("sql:" + db).c_str(), 1);
        ::setenv("KEYLOG_DIR", logDir.c_str(), 1);
    }

    void TearDown() override
    {
        reg.pendingRoots().clear();
        if (initialised)
            TokenGateway::uninit_pkcs11();
        ::unsetenv("TOKEN_NSSDB");
        ::unsetenv("KEYLOG_DIR");
        ::unsetenv("SOFTHSM2_CONF");
    }

    // Creates a token holding the certificates, each as its own object with its own CKA_ID.
    // A second self-signed root beside Root().
    static const testcerts::Authority &SecondRoot()
    {
        static const testcerts::Authority root("Second Test Root", nullptr);
        return root;
    }

    // A token carrying both roots and one signature certificate issued to `user`.
    void makeTwoRootToken(const std::string &label, const std::string &user)
    {
        makeToken(label, {{"Root CA", Root().der()},
                          {"Other Root", SecondRoot().der()},
                          {"Alpha", Intermediate().issue(user, KeyAlg::Rsa, Usage::Signature)}});
    }

    void makeToken(const std::string &label, const std::vector<TokenCert> &certs)
    {
        ASSERT_TRUE(run("softhsm2-util", {"--init-token", "--free", "--label", QString::fromStdString(label),
                                          "--pin", "12345678", "--so-pin", "87654321"}));
        for (const TokenCert &c : certs) {
            const std::string path = base + "/obj" + std::to_string(++objects) + ".der";
            ASSERT_TRUE(testcerts::WriteFile(path, c.der));
            std::string out;
            ASSERT_TRUE(run("pkcs11-tool",
                            {"--module", CERTREG_SOFTHSM_MODULE, "--token-label",
                             QString::fromStdString(label), "--login", "--pin", "12345678", "--write-object",
                             QString::fromStdString(path), "--type", "cert", "--label",
                             QString::fromStdString(c.container), "--id", QString::asprintf("%04x", objects)},
                            &out))
                << out;
        }
    }

    // Initialises the token library over the module and returns the number of keys found.
    int32_t startLibrary(const char *module)
    {
        EXPECT_EQ(TokenGateway::InitTokenLibrary(QString::fromUtf8(module), {}, {}, {}), 0);
        initialised = true;
        int32_t count = 0;
        TokenGateway::FindKeys(count);
        return count;
    }

    int32_t startSoftHsm() { return startLibrary(CERTREG_SOFTHSM_MODULE); }

    std::string writeDer(const std::string &name, const Der &der) const
    {
        const std::string path = base + "/" + name;
        EXPECT_TRUE(testcerts::WriteFile(path, der));
        return path;
    }

    std::string logText() const
    {
        QFile f(OpLogFilePath(QDate::currentDate()));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }

    std::vector<certstore::RegistrationEntry> entries() const
    {
        std::vector<certstore::RegistrationEntry> out;
        EXPECT_EQ(certstore::UserCertStore().registrations(out), certstore::StoreOk);
        return out;
    }

    // Options of a registration that remembers root answers in a private per-user folder.
    CertRegistrationOptions options(const QString &csp, int32_t mode = 0, const QString &module = {}) const
    {
        CertRegistrationOptions o;
        o.cspName = csp;
        o.regCertMode = mode;
        o.moduleLibrary = module;
        o.userFolder = QString::fromStdString(base + "/user/");
        QDir().mkpath(o.userFolder);
        return o;
    }

    // Options with the provider and mode alone: no module, answers about roots not remembered.
    static CertRegistrationOptions bare(const QString &csp, int32_t mode)
    {
        CertRegistrationOptions o;
        o.cspName = csp;
        o.regCertMode = mode;
        return o;
    }

    // Answers every queued root: trusted when its fingerprint is in `trusted`. Returns the
    // fingerprints asked about, in queue order.
    std::vector<QString> answerRoots(const std::set<QString> &trusted)
    {
        std::vector<QString> asked;
        for (const PendingRoot &root : reg.pendingRoots().takeAll()) {
            asked.push_back(root.fingerprint);
            EXPECT_EQ(reg.answerRoot(root, trusted.count(root.fingerprint) != 0), 0);
        }
        return asked;
    }

    static QString fingerprint(const Der &der)
    {
        return QString::fromLatin1(
            QCryptographicHash::hash(
                QByteArray(reinterpret_cast<const char *>(der.data()), static_cast<qsizetype>(der.size())),
                QCryptographicHash::Sha256)
                .toHex()
                .toUpper());
    }

    std::string logDir;
    int objects = 0;
    bool initialised = false;
    // The registration the monitor's effects own, over the real token library, and its question.
    RealTokenGateway gateway;
    KeyRegistration reg{gateway};
    RootConsentStep consent{reg};
};

// What NSS lists of a token's certificates through a database's module entries, without logging
// in (so only when the entry marks the token's certificates public).
std::string tokenCertificates(const std::string &dir, const std::string &token)
{
    const nsstool::Result r = nsstool::Certutil({"-L", "-h", token, "-d", "sql:" + dir});
    return r.out + r.err;
}

// The personal-store names (certificates with no trust) in a listing of the database's own
// certificates: "token:label" names are those NSS lists from a token through a module entry.
std::set<std::string> personal(const Listing &listing)
{
    std::set<std::string> out;
    for (const auto &[nick, trusts] : listing) {
        if (nick != "Test Issuing CA" && nick.find(':') == std::string::npos &&
            trusts == std::vector<std::string>{",,"})
            out.insert(nick);
    }
    return out;
}

struct ModeCase
{
    int32_t mode;
    std::set<std::string> registered;
};

class RegCertModeTest : public CertRegistrationTest, public ::testing::WithParamInterface<ModeCase>
{
};

TEST_P(RegCertModeTest, RegistersByModeAndAlwaysAddsIntermediatesAndConsentedRoots)
{
    makeToken("Mode Key",
              {{"Root CA", Root().der()},
               {"Issuing CA", Intermediate().der()},
               {"RSA Pair", Intermediate().issue("RSA Exchange", KeyAlg::Rsa, Usage::Exchange)},
               {"RSA Pair", Intermediate().issue("RSA Signature", KeyAlg::Rsa, Usage::Signature)},
               {"ECC Pair", Intermediate().issue("ECC Exchange", KeyAlg::Ec, Usage::Exchange)},
               {"ECC Pair", Intermediate().issue("ECC Signature", KeyAlg::Ec, Usage::Signature)},
               {"Mixed Pair", Intermediate().issue("Mixed RSA Exchange", KeyAlg::Rsa, Usage::Exchange)},
               {"Mixed Pair", Intermediate().issue("Mixed ECC Signature", KeyAlg::Ec, Usage::Signature)}});
    ASSERT_EQ(startSoftHsm(), 1);

    TKeyInfo info;
    ASSERT_EQ(reg.registerKey(0, options(QStringLiteral("Token CSP"), GetParam().mode), &info), 0);
    EXPECT_EQ(info.containerCount, 5);
    // The root waits for the user's consent; trusted, it is added whatever the mode.
    EXPECT_EQ(nsstool::Listing(db).count("Test Root CA"), 0u);
    EXPECT_EQ(answerRoots({fingerprint(Root().der())}), std::vector<QString>{fingerprint(Root().der())});

    const Listing listing = nsstool::Listing(db);
    ASSERT_EQ(listing.count("Test Root CA"), 1u) << nsstool::RawListing(db);
    EXPECT_EQ(listing.at("Test Root CA"), std::vector<std::string>{"CT,C,C"});
    ASSERT_EQ(listing.count("Test Issuing CA"), 1u);
    EXPECT_EQ(listing.at("Test Issuing CA"), std::vector<std::string>{",,"});
    EXPECT_EQ(personal(listing), GetParam().registered) << nsstool::RawListing(db);

    // Each personal entry is bound to its container, provider and key spec.
    for (const auto &e : entries()) {
        if (e.store != certstore::StoreName::My)
            continue;
        EXPECT_EQ(e.provider, "Token CSP");
        EXPECT_TRUE(e.container == "RSA Pair" || e.container == "ECC Pair" || e.container == "Mixed Pair");
        EXPECT_TRUE(e.keySpec == 1 || e.keySpec == 2);
    }
}

const std::set<std::string> kAll{"RSA Exchange",  "RSA Signature",      "ECC Exchange",
                                 "ECC Signature", "Mixed RSA Exchange", "Mixed ECC Signature"};

INSTANTIATE_TEST_SUITE_P(
    Modes, RegCertModeTest,
    ::testing::Values(ModeCase{0, kAll}, ModeCase{1, {"RSA Exchange", "RSA Signature", "Mixed RSA Exchange"}},
                      ModeCase{2, {"RSA Signature"}}, ModeCase{3, {}}, ModeCase{-1, {}}),
    [](const auto &info) {
        return "Mode" + std::string(info.param.mode < 0 ? "Minus" : "") +
               std::to_string(std::abs(info.param.mode));
    });

TEST(RegCertModeTable, DecidesBySpecAndAlgorithm)
{
    struct Row
    {
        int32_t mode, spec, alg;
        bool registers;
    };
    const Row rows[] = {{0, 1, 0, true},  {0, 2, 3, true},  {1, 1, 0, true},  {1, 2, 3, false},
                        {1, 1, 3, false}, {2, 1, 0, false}, {2, 2, 0, true},  {2, 2, 3, false},
                        {2, 2, 7, true},  {3, 2, 0, false}, {99, 1, 0, false}};
    for (const Row &r : rows)
        EXPECT_EQ(RegCertModeRegisters(r.mode, r.spec, r.alg), r.registers)
            << "mode " << r.mode << " spec " << r.spec << " alg " << r.alg;
}

TEST(RegistrationOptions, ComeFromTheApplicationInformation)
{
    TAPPInfo app;
    app.CSPName = QStringLiteral("Token CSP");
    app.RegCertMode = 2;
    app.CfgPath = QStringLiteral("TokenDesk");
    struct Case
    {
        QString configured, module;
    };
    // NSS programs run from anywhere: a relative path with a folder is taken from the
    // application folder; a bare name is searched by the loader, as the token library does.
    const QString appDir = QCoreApplication::applicationDirPath();
    for (const Case &c : {Case{QStringLiteral("/opt/key/libkey.so"), QStringLiteral("/opt/key/libkey.so")},
                          Case{QStringLiteral("lib/libkey.so"), appDir + QStringLiteral("/lib/libkey.so")},
                          Case{QStringLiteral("libkey.so"), QStringLiteral("libkey.so")}}) {
        app.PKCS11Lib = c.configured;
        const CertRegistrationOptions o = RegistrationOptionsFor(app);
        EXPECT_EQ(o.moduleLibrary, c.module);
        EXPECT_EQ(o.cspName, app.CSPName);
        EXPECT_EQ(o.regCertMode, 2);
        EXPECT_EQ(o.userFolder, BuildUserFolder(app.CfgPath));
    }
}

TEST_F(CertRegistrationTest, FailureOnSecondContainersSignatureKeepsWhatWasRegistered)
{
    // Each container's signature certificate has a serial number of its own, so that a clash can
    // be aimed at whichever container the key lists second.
    makeToken(
        "Fail Key",
        {{"Alpha", Intermediate().issue("Alpha Exchange", KeyAlg::Rsa, Usage::Exchange)},
         {"Alpha", Intermediate().issue("Alpha Signature", KeyAlg::Ec, Usage::Signature, "Test Org", 777)},
         {"Beta", Intermediate().issue("Beta Exchange", KeyAlg::Ec, Usage::Exchange)},
         {"Beta", Intermediate().issue("Beta Signature", KeyAlg::Rsa, Usage::Signature, "Test Org", 778)}});
    ASSERT_EQ(startSoftHsm(), 1);
    TKeyInfo info;
    ASSERT_EQ(TokenGateway::LoadContainers(0, info), 0);
    ASSERT_EQ(info.containerCount, 2);
    const std::string first = info.containerNames[0].toStdString();
    const std::string second = info.containerNames[1].toStdString();

    // A certificate the user imported with the same issuer and serial number makes NSS refuse
    // the second container's signature certificate.
    ASSERT_TRUE(nsstool::CreateEmptyDb(db));
    const Der impostor = Intermediate().issue("Imported Earlier", KeyAlg::Rsa, Usage::Signature, "Test Org",
                                              second == "Alpha" ? 777 : 778);
    ASSERT_TRUE(nsstool::Import(db, "Imported Earlier", writeDer("impostor.der", impostor), ",,"));

    EXPECT_EQ(reg.registerKey(0, bare(QStringLiteral("Token CSP"), 0)), 20000 + VANTOR_E_STORE);
    EXPECT_EQ(personal(nsstool::Listing(db)),
              (std::set<std::string>{first + " Exchange", first + " Signature", second + " Exchange",
                                     "Imported Earlier"}));

    // Every store call is logged before and after, the failure with its code.
    const std::string log = logText();
    EXPECT_NE(log.find("container_addcert_to_store begin containerName=" + first + "\r\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("container_addcert_to_store end rtn=0\r\n"), std::string::npos);
    EXPECT_NE(log.find("container_addcert_to_store begin containerName=" + second + "\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("container_addcert_to_store end rtn=" + std::to_string(VANTOR_E_STORE) + "\r\n"),
              std::string::npos);
}

TEST_F(CertRegistrationTest, FailureOnExchangeCertificateAddsTenThousand)
{
    const Der exch = Intermediate().issue("Only Exchange", KeyAlg::Rsa, Usage::Exchange, "Test Org", 888);
    makeToken("Exchange Key", {{"Only", exch}});
    ASSERT_TRUE(nsstool::CreateEmptyDb(db));
    ASSERT_TRUE(
        nsstool::Import(db, "Imported",
                        writeDer("clash.der", Intermediate().issue("Imported", KeyAlg::Rsa, Usage::Signature,
                                                                   "Test Org", 888)),
                        ",,"));
    ASSERT_EQ(startSoftHsm(), 1);
    EXPECT_EQ(reg.registerKey(0, bare(QStringLiteral("Token CSP"), 0)), 10000 + VANTOR_E_STORE);
}

TEST_F(CertRegistrationTest, LibraryStoreFunctionsCheckTheirInput)
{
    const Der user = Intermediate().issue("Library User", KeyAlg::Rsa, Usage::Signature);
    const Der garbage(200, 0x30);
    const uint32_t n = static_cast<uint32_t>(user.size());
    EXPECT_EQ(helper_add_root_cert_to_store(u"MY", Root().der().data(), Root().der().size()),
              VANTOR_E_BAD_ARGUMENT);
    EXPECT_EQ(helper_add_root_cert_to_store(u"", Root().der().data(), Root().der().size()),
              VANTOR_E_BAD_ARGUMENT);
    EXPECT_EQ(helper_add_root_cert_to_store(nullptr, Root().der().data(), Root().der().size()),
              VANTOR_E_BAD_ARGUMENT);
    EXPECT_EQ(helper_add_root_cert_to_store(u"CA", nullptr, 10), VANTOR_E_BAD_ARGUMENT);
    EXPECT_EQ(container_addcert_to_store(nullptr, "CSP", 2, n, user.data()), VANTOR_E_BAD_ARGUMENT);
    EXPECT_EQ(container_addcert_to_store("c", nullptr, 2, n, user.data()), VANTOR_E_BAD_ARGUMENT);
    EXPECT_EQ(container_addcert_to_store("c", "CSP", 3, n, user.data()), VANTOR_E_BAD_ARGUMENT);
    EXPECT_EQ(container_addcert_to_store("c", "CSP", 2, 0, user.data()), VANTOR_E_BAD_ARGUMENT);
    EXPECT_EQ(
        container_addcert_to_store("c", "CSP", 2, static_cast<uint32_t>(garbage.size()), garbage.data()),
        VANTOR_E_BAD_CERTIFICATE);
    EXPECT_FALSE(QDir(QString::fromStdString(db)).exists()) << "bad input creates no database";

    // Store names are compared without regard to case, as the platform's store names are.
    EXPECT_EQ(helper_add_root_cert_to_store(u"root", Root().der().data(), Root().der().size()), 0);
    EXPECT_EQ(container_addcert_to_store("c", "CSP", 2, n, user.data()), 0);
    const Listing listing = nsstool::Listing(db);
    EXPECT_EQ(listing.at("Test Root CA"), std::vector<std::string>{"CT,C,C"});
    EXPECT_EQ(listing.at("Library User"), std::vector<std::string>{",,"});
}

TEST_F(CertRegistrationTest, MissingHomeFolderFailsAndCreatesNothing)
{
    ::unsetenv("TOKEN_NSSDB");
    const QByteArray home = qgetenv("HOME");
    const std::string missing = base + "/no-such-home";
    ::setenv("HOME", missing.c_str(), 1);
    EXPECT_EQ(helper_add_root_cert_to_store(u"ROOT", Root().der().data(), Root().der().size()),
              VANTOR_E_STORE);
    EXPECT_NE(reg.removeProvider(QStringLiteral("Token CSP")), 0);
    ::setenv("HOME", home.constData(), 1);
    EXPECT_FALSE(QDir(QString::fromStdString(missing)).exists());
}

TEST_F(CertRegistrationTest, RootsGoToTheRootStoreThroughTheLibraryLogged)
{
    makeToken("Root Key", {{"Root CA", Root().der()}, {"Issuing CA", Intermediate().der()}});
    ASSERT_EQ(startSoftHsm(), 1);
    ASSERT_EQ(reg.registerKey(0, bare(QStringLiteral("Token CSP"), 0)), 0);
    EXPECT_EQ(logText().find("pName=ROOT"), std::string::npos) << "no root before the user's consent";
    answerRoots({fingerprint(Root().der())});
    const std::string log = logText();
    EXPECT_NE(log.find("helper_add_root_cert_to_store begin pName=ROOT\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("helper_add_root_cert_to_store begin pName=CA\r\n"), std::string::npos);
    EXPECT_NE(log.find("helper_add_root_cert_to_store end rtn=0\r\n"), std::string::npos);
    EXPECT_EQ(log.find("container_addcert_to_store"), std::string::npos) << "roots never go through the CSP";
    for (const auto &e : entries())
        EXPECT_NE(e.store, certstore::StoreName::My);
}

TEST_F(CertRegistrationTest, RemovalTakesBothKeysOfTheProviderAndNothingElse)
{
    makeToken("Key A", {{"Alpha", Intermediate().issue("Alpha User", KeyAlg::Rsa, Usage::Signature)},
                        {"Alpha", Intermediate().issue("Alpha Exchange", KeyAlg::Rsa, Usage::Exchange)}});
    makeToken("Key B", {{"Beta", Intermediate().issue("Beta User", KeyAlg::Ec, Usage::Signature)}});
    makeToken("Key C", {{"Gamma", Intermediate().issue("Gamma User", KeyAlg::Ec, Usage::Signature)}});
    ASSERT_TRUE(nsstool::CreateEmptyDb(db));
    ASSERT_TRUE(nsstool::Import(
        db, "Imported By Hand",
        writeDer("hand.der", Intermediate().issue("Imported By Hand", KeyAlg::Rsa, Usage::Signature)), ",,"));
    // An empty store (for this provider): nothing happens.
    const std::string before = nsstool::RawListing(db);
    EXPECT_EQ(reg.removeProvider(QStringLiteral("Token CSP")), 0);
    EXPECT_EQ(nsstool::RawListing(db), before);

    ASSERT_EQ(startSoftHsm(), 3);
    // Two keys of the provider, and a third whose provider name differs only in letter case.
    int32_t keyC = -1;
    for (int32_t k = 0; k < 3; ++k) {
        TKeyInfo info;
        ASSERT_EQ(TokenGateway::LoadContainers(k, info), 0);
        const bool isC = info.containerNames[0] == "Gamma";
        if (isC)
            keyC = k;
        ASSERT_EQ(
            reg.registerKey(k, bare(isC ? QStringLiteral("token csp") : QStringLiteral("Token CSP"), 0)), 0);
    }
    ASSERT_GE(keyC, 0);
    EXPECT_EQ(personal(nsstool::Listing(db)).size(), 5u);

    EXPECT_EQ(reg.removeProvider(QStringLiteral("Token CSP")), 0);
    EXPECT_EQ(personal(nsstool::Listing(db)), (std::set<std::string>{"Gamma User", "Imported By Hand"}));
    EXPECT_EQ(reg.removeProvider(QStringLiteral("token csp")), 0);
    EXPECT_EQ(nsstool::RawListing(db), before);
}

std::string readText(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

std::size_t occurrences(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(CertRegistrationTest, ProviderModuleIsAddedOnceAndStaysAfterRemoval)
{
    makeToken("Module Key", {{"Alpha", Intermediate().issue("Module User", KeyAlg::Rsa, Usage::Signature)}});
    ASSERT_EQ(startSoftHsm(), 1);
    const auto opts = options(QStringLiteral("Token CSP"), 0, QStringLiteral(CERTREG_SOFTHSM_MODULE));
    EXPECT_FALSE(ProviderModuleInNssDb(QStringLiteral("Token CSP")));

    ASSERT_EQ(reg.registerKey(0, opts), 0);
    const std::string modules = readText(db + "/pkcs11.txt");
    EXPECT_EQ(occurrences(modules, "name=Token CSP (TokenDesk)\n"), 1u) << modules;
    EXPECT_EQ(occurrences(modules, "library=" CERTREG_SOFTHSM_MODULE "\n"), 1u) << modules;
    EXPECT_TRUE(ProviderModuleInNssDb(QStringLiteral("Token CSP")));
    // NSS's own tool sees the module, and NSS programs load it.
    const nsstool::Result listed = nsstool::Modutil({"-list", "-dbdir", "sql:" + db});
    EXPECT_NE(listed.out.find("Token CSP"), std::string::npos) << listed.out << listed.err;

    // A second registration adds nothing; removal takes the certificates and leaves the module.
    ASSERT_EQ(reg.registerKey(0, opts), 0);
    EXPECT_EQ(readText(db + "/pkcs11.txt"), modules);
    ASSERT_EQ(reg.removeProvider(QStringLiteral("Token CSP")), 0);
    EXPECT_TRUE(personal(nsstool::Listing(db)).empty());
    EXPECT_EQ(readText(db + "/pkcs11.txt"), modules);
    EXPECT_TRUE(ProviderModuleInNssDb(QStringLiteral("Token CSP")));

    // A database that loads the library under a name the user gave it gets no second entry.
    const std::string userDb = base + "/user-nssdb";
    ASSERT_TRUE(nsstool::CreateEmptyDb(userDb));
    ASSERT_EQ(nsstool::Modutil(
                  {"-add", "My HSM", "-libfile", CERTREG_SOFTHSM_MODULE, "-dbdir", "sql:" + userDb, "-force"})
                  .exitCode,
              0);
    ::setenv("TOKEN_NSSDB", ("sql:" + userDb).c_str(), 1);
    ASSERT_EQ(reg.registerKey(0, opts), 0);
    EXPECT_EQ(occurrences(readText(userDb + "/pkcs11.txt"), "library=" CERTREG_SOFTHSM_MODULE "\n"), 1u);
    EXPECT_EQ(personal(nsstool::Listing(userDb)), std::set<std::string>{"Module User"});
}

// The serial number of each key the library found, under each of its containers' names.
std::map<std::string, QString> serialsByContainer(int32_t keys)
{
    std::map<std::string, QString> out;
    for (int32_t k = 0; k < keys; ++k) {
        auto info = std::make_unique<TKeyInfo>();
        EXPECT_EQ(TokenGateway::LoadContainers(k, *info), 0);
        auto record = std::make_unique<TKeyInfo>();
        EXPECT_EQ(TokenGateway::token_get_info_ex(k, *record), 0);
        for (int c = 0; c < info->containerCount; ++c)
            out[info->containerNames[c].toStdString()] = QString::fromLocal8Bit(record->serialNumber);
    }
    return out;
}

TEST_F(CertRegistrationTest, StartCleanUpTakesAwayWhatKeysNotPluggedLeftAndKeepsThePluggedOnes)
{
    makeToken("Key A", {{"Alpha", Intermediate().issue("Alpha User", KeyAlg::Rsa, Usage::Signature)}});
    makeToken("Key B", {{"Beta", Intermediate().issue("Beta User", KeyAlg::Ec, Usage::Signature)},
                        {"Issuing CA", Intermediate().der()}});
    ASSERT_TRUE(nsstool::CreateEmptyDb(db));
    ASSERT_TRUE(nsstool::Import(
        db, "Imported By Hand",
        writeDer("hand.der", Intermediate().issue("Imported By Hand", KeyAlg::Rsa, Usage::Signature)), ",,"));
    const std::string before = nsstool::RawListing(db);
    ASSERT_EQ(startSoftHsm(), 2);
    const auto serials = serialsByContainer(2);
    ASSERT_EQ(serials.count("Alpha"), 1u);
    ASSERT_EQ(serials.count("Beta"), 1u);
    const auto opts = options(QStringLiteral("Token CSP"));
    for (int32_t k = 0; k < 2; ++k)
        ASSERT_EQ(reg.registerKey(k, opts), 0);
    EXPECT_EQ(personal(nsstool::Listing(db)),
              (std::set<std::string>{"Alpha User", "Beta User", "Imported By Hand"}));
    // Every entry names the key it came from.
    for (const auto &e : entries())
        EXPECT_TRUE(e.keySerial == serials.at("Alpha").toStdString() ||
                    e.keySerial == serials.at("Beta").toStdString())
            << e.keySerial;

    // The record as a crash or a pull while no monitor ran leaves it: key B is not plugged.
    EXPECT_EQ(reg.cleanAtStart(opts, {serials.at("Alpha")}), 0);
    EXPECT_EQ(personal(nsstool::Listing(db)), (std::set<std::string>{"Alpha User", "Imported By Hand"}));
    EXPECT_EQ(nsstool::Listing(db).count("Test Issuing CA"), 1u) << "a personal certificate remains";
    // Intermediate certificates go with the last personal one, whichever key brought them.
    for (const auto &e : entries()) {
        if (e.store == certstore::StoreName::My) {
            EXPECT_EQ(e.keySerial, serials.at("Alpha").toStdString());
        }
    }
    EXPECT_NE(logText().find("store clean-up: 1 certificate(s) of keys not plugged removed from " + db),
              std::string::npos)
        << logText();

    // No key plugged: everything registration added goes; what the user imported stays.
    EXPECT_EQ(reg.cleanAtStart(opts, {}), 0);
    EXPECT_EQ(nsstool::RawListing(db), before);
    EXPECT_TRUE(entries().empty());
}

TEST_F(CertRegistrationTest, StartCleanUpRemovesTheProvidersModuleWhoseLibraryIsGone)
{
    const std::string folder = base + "/provider";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const std::string gone = folder + "/libgone-pkcs11.so";
    ASSERT_TRUE(testcerts::WriteFile(gone, Der(16, 0x7f)));
    certstore::UserCertStore store;
    ASSERT_EQ(store.ensureModule("Token CSP", gone), 0);
    // Another provider's entry is not ours to take, whatever its library.
    ASSERT_EQ(store.ensureModule("Other Provider", folder + "/libother-missing.so"), 0);
    const auto opts = options(QStringLiteral("Token CSP"));

    // Present library: the entry stays.
    EXPECT_EQ(reg.cleanAtStart(opts, {}), 0);
    EXPECT_EQ(occurrences(readText(db + "/pkcs11.txt"), "name=Token CSP (TokenDesk)\n"), 1u);

    ASSERT_TRUE(QFile::remove(QString::fromStdString(gone)));
    EXPECT_EQ(reg.cleanAtStart(opts, {}), 0);
    const std::string modules = readText(db + "/pkcs11.txt");
    EXPECT_EQ(modules.find("name=Token CSP"), std::string::npos) << modules;
    EXPECT_EQ(occurrences(modules, "name=Other Provider (TokenDesk)\n"), 1u) << modules;
    EXPECT_FALSE(ProviderModuleInNssDb(QStringLiteral("Token CSP")));
    EXPECT_NE(logText().find("store clean-up: module Token CSP removed from " + db + ", its library " + gone +
                             " is gone"),
              std::string::npos)
        << logText();
    // NSS still reads the database.
    EXPECT_EQ(nsstool::Modutil({"-list", "-dbdir", "sql:" + db}).exitCode, 0);
}

TEST_F(CertRegistrationTest, ModuleEntryMarksTheKeysCertificatesPublicAndAnOldEntryIsFixedOnce)
{
    makeToken("Public Key", {{"Alpha", Intermediate().issue("Public User", KeyAlg::Rsa, Usage::Signature)}});
    ASSERT_EQ(startSoftHsm(), 1);
    // An entry added the old way: name and library, nothing else.
    ASSERT_TRUE(nsstool::CreateEmptyDb(db));
    ASSERT_EQ(nsstool::Modutil(
                  {"-add", "Token CSP", "-libfile", CERTREG_SOFTHSM_MODULE, "-dbdir", "sql:" + db, "-force"})
                  .exitCode,
              0);
    // The token's own certificates, as NSS lists them; without the flag NSS must log in first,
    // which certutil cannot do without a password.
    auto tokenListing = [&] {
        const nsstool::Result r = nsstool::Certutil({"-L", "-h", "Public Key", "-d", "sql:" + db});
        return r.out + r.err;
    };
    EXPECT_EQ(tokenListing().find("Public Key:Alpha"), std::string::npos) << tokenListing();

    const auto opts = options(QStringLiteral("Token CSP"), 0, QStringLiteral(CERTREG_SOFTHSM_MODULE));
    ASSERT_EQ(reg.registerKey(0, opts), 0);
    const std::string modules = readText(db + "/pkcs11.txt");
    // The entry written under the earlier bare name is replaced by one under the current name.
    EXPECT_EQ(occurrences(modules, "name=Token CSP (TokenDesk)\n"), 1u) << modules;
    EXPECT_EQ(occurrences(modules, "name=Token CSP\n"), 0u) << modules;
    uint64_t slot = 0;
    ASSERT_EQ(TokenGateway::token_get_slot_id(0, slot), 0);
    char expected[64];
    std::snprintf(expected, sizeof expected, "slotParams={0x%llx=[slotFlags=PublicCerts]}",
                  static_cast<unsigned long long>(slot));
    EXPECT_NE(modules.find(expected), std::string::npos) << modules;
    // NSS lists the key's certificates without logging in.
    EXPECT_NE(tokenListing().find("Public Key:Alpha"), std::string::npos) << tokenListing();

    // Fixed once: the next registration leaves the entry as it is.
    ASSERT_EQ(reg.registerKey(0, opts), 0);
    EXPECT_EQ(readText(db + "/pkcs11.txt"), modules);
}

// Standard error of this process, captured while alive.
class StderrCapture
{
public:
    explicit StderrCapture(const std::string &path)
    {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_ = -1;
};

TEST_F(CertRegistrationTest, StoreFailureSaysThePathAndTheReasonAndALockedDatabaseIsTriedAgain)
{
    makeToken("Fault Key", {{"Alpha", Intermediate().issue("Fault User", KeyAlg::Rsa, Usage::Signature)}});
    ASSERT_EQ(startSoftHsm(), 1);
    const auto opts = options(QStringLiteral("Token CSP"));

    // A damaged database: the Part's code, and the path and reason on standard error and in the log.
    ASSERT_TRUE(nsstool::CreateEmptyDb(db));
    {
        QFile f(QString::fromStdString(db + "/cert9.db"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(8192, 'x'));
    }
    const std::string errPath = base + "/stderr.txt";
    {
        StderrCapture capture(errPath);
        EXPECT_EQ(reg.registerKey(0, opts), 20000 + VANTOR_E_STORE);
    }
    const std::string said = "certificate store " + db + "/cert9.db: not a database";
    EXPECT_NE(readText(errPath).find(said), std::string::npos) << readText(errPath);
    EXPECT_NE(logText().find(said), std::string::npos) << logText();
    EXPECT_FALSE(reg.lastFailureCanPass());

    // A database another program holds locked: the failure may pass, and is tried again silently
    // until the lock is gone.
    QDir(QString::fromStdString(db)).removeRecursively();
    ASSERT_TRUE(nsstool::CreateEmptyDb(db));
    nsstool::DatabaseLock lock(db + "/cert9.db");
    ASSERT_TRUE(lock.locked());
    TAPPInfo app;
    app.CSPName = opts.cspName;
    EXPECT_EQ(reg.registerKey(0, RegistrationOptionsFor(app)), 20000 + VANTOR_E_STORE);
    EXPECT_NE(logText().find("certificate store " + db + "/cert9.db: locked by another program"),
              std::string::npos)
        << logText();
    ASSERT_TRUE(reg.lastFailureCanPass());
    const QList<int> delays = reg.retries().delays();
    reg.retries().setDelays({300, 600, 1200, 2400});
    MessageBoxes::setTestMode(true);
    reg.retryWhilePlugged(0, RegistrationOptionsFor(app));
    lock.release();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return personal(nsstool::Listing(db)).count("Fault User") == 1; }, 20000))
        << logText();
    EXPECT_NE(logText().find(": try 1 rtn="), std::string::npos) << logText();
    EXPECT_TRUE(MessageBoxes::takeShownBoxes().isEmpty()) << "no box per try";
    MessageBoxes::setTestMode(false);
    reg.retries().setDelays(delays);
}

// Makes a folder and its files unwritable while alive: by mode bits, and where the test runs as
// root (who ignores them) by the immutable attribute, when the file system has it.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const std::string &dir) : dir_(QString::fromStdString(dir))
    {
        for (const QString &f : QDir(dir_).entryList(QDir::Files))
            paths_ << dir_ + "/" + f;
        paths_ << dir_;
        for (const QString &p : std::as_const(paths_))
            QFile::setPermissions(p, QFile::ReadOwner |
                                         (p == dir_ ? QFile::ExeOwner : QFileDevice::Permission{}));
        if (::geteuid() == 0)
            immutable_ = QProcess::execute("chattr", QStringList{"+i"} << paths_) == 0;
    }
    ~ReadOnlyFolder() { release(); }
    void release()
    {
        if (released_)
            return;
        released_ = true;
        if (immutable_)
            QProcess::execute("chattr", QStringList{"-i"} << paths_);
        for (const QString &p : std::as_const(paths_))
            QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner |
                                         (p == dir_ ? QFile::ExeOwner : QFileDevice::Permission{}));
    }
    bool effective() const { return ::geteuid() != 0 || immutable_; }

private:
    QString dir_;
    QStringList paths_;
    bool immutable_ = false;
    bool released_ = false;
};

// A database that cannot be changed for a while, locked by another program or read-only, is
// tried again on the same schedule until it registers, and the caller hears of that success.
TEST_F(CertRegistrationTest, ALockedOrReadOnlyDatabaseIsTriedAgainAndTheSuccessIsTold)
{
    makeToken("Later Key", {{"Alpha", Intermediate().issue("Later User", KeyAlg::Rsa, Usage::Signature)}});
    ASSERT_EQ(startSoftHsm(), 1);
    std::string serial;
    {
        auto info = std::make_unique<TKeyInfo>();
        ASSERT_EQ(TokenGateway::token_get_info_ex(0, *info), 0);
        serial = info->serialNumber;
    }
    TAPPInfo app;
    app.CSPName = QStringLiteral("Token CSP");
    const QList<int> delays = reg.retries().delays();
    reg.retries().setDelays({300, 600, 1200, 2400});
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "locked");
        QDir(QString::fromStdString(db)).removeRecursively();
        ASSERT_TRUE(nsstool::CreateEmptyDb(db));
        std::unique_ptr<nsstool::DatabaseLock> lock;
        std::unique_ptr<ReadOnlyFolder> frozen;
        if (readOnly) {
            frozen = std::make_unique<ReadOnlyFolder>(db);
            if (!frozen->effective())
                GTEST_SKIP() << "running as root on a file system without chattr";
        } else {
            lock = std::make_unique<nsstool::DatabaseLock>(db + "/cert9.db");
            ASSERT_TRUE(lock->locked());
        }
        EXPECT_EQ(reg.registerKey(0, RegistrationOptionsFor(app)), 20000 + VANTOR_E_STORE);
        EXPECT_NE(logText().find("certificate store " + db), std::string::npos) << logText();
        ASSERT_TRUE(reg.lastFailureCanPass());
        QStringList told;
        reg.retryWhilePlugged(0, RegistrationOptionsFor(app), [&](const QString &s) { told << s; });
        // The cause passes after the first try, which fails.
        const std::string firstTry =
            "registration of key " + serial + ": try 1 rtn=" + std::to_string(20000 + VANTOR_E_STORE);
        const auto tries = [&] {
            std::size_t n = 0;
            for (std::size_t at = logText().find(firstTry); at != std::string::npos;
                 at = logText().find(firstTry, at + 1))
                ++n;
            return n;
        };
        const std::size_t before = tries();
        ASSERT_TRUE(QTest::qWaitFor([&] { return tries() > before; }, 20000)) << logText();
        if (frozen)
            frozen->release();
        lock.reset();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return personal(nsstool::Listing(db)).count("Later User") == 1 && !told.isEmpty(); },
            20000))
            << logText();
        EXPECT_EQ(told, QStringList{QString::fromStdString(serial)});
    }
    reg.retries().setDelays(delays);
}

TEST_F(CertRegistrationTest, RootIsTrustedOnlyWithConsentAskedOncePerRoot)
{
    makeTwoRootToken("Root Key", "Consent User");
    ASSERT_EQ(startSoftHsm(), 1);
    const auto opts = options(QStringLiteral("Token CSP"));
    const QString first = fingerprint(Root().der()), other = fingerprint(SecondRoot().der());

    // The key's own certificates are registered at once; both roots wait, each on its own.
    ASSERT_EQ(reg.registerKey(0, opts), 0);
    EXPECT_EQ(personal(nsstool::Listing(db)), std::set<std::string>{"Consent User"});
    EXPECT_EQ(nsstool::Listing(db).count("Test Root CA"), 0u);
    // A registration before the answer queues nothing twice.
    ASSERT_EQ(reg.registerKey(0, opts), 0);
    // The fingerprints identify the certificates queued with them (in the key's container order).
    const auto pending = reg.pendingRoots().takeAll();
    ASSERT_EQ(pending.size(), 2);
    for (const PendingRoot &root : pending)
        EXPECT_EQ(QString::fromLatin1(
                      QCryptographicHash::hash(root.der, QCryptographicHash::Sha256).toHex().toUpper()),
                  root.fingerprint);
    EXPECT_EQ((std::set<QString>{pending[0].fingerprint, pending[1].fingerprint}),
              (std::set<QString>{first, other}));

    for (const PendingRoot &root : pending)
        EXPECT_EQ(reg.answerRoot(root, root.fingerprint == first), 0);
    EXPECT_EQ(RememberedRootConsent(opts.userFolder, first), 1);
    EXPECT_EQ(RememberedRootConsent(opts.userFolder, other), 0);
    Listing listing = nsstool::Listing(db);
    EXPECT_EQ(listing["Test Root CA"], std::vector<std::string>{"CT,C,C"});
    EXPECT_EQ(listing.count("Second Test Root"), 0u);

    // Asked once: the next registrations follow the remembered answers without asking, also
    // after removal took the trusted root away with the last personal certificate.
    ASSERT_EQ(reg.registerKey(0, opts), 0);
    EXPECT_TRUE(reg.pendingRoots().takeAll().isEmpty());
    ASSERT_EQ(reg.removeProvider(QStringLiteral("Token CSP")), 0);
    EXPECT_EQ(nsstool::Listing(db).count("Test Root CA"), 0u);
    ASSERT_EQ(reg.registerKey(0, opts), 0);
    EXPECT_TRUE(reg.pendingRoots().takeAll().isEmpty());
    listing = nsstool::Listing(db);
    EXPECT_EQ(listing["Test Root CA"], std::vector<std::string>{"CT,C,C"});
    EXPECT_EQ(listing.count("Second Test Root"), 0u);

    // A user who never answered, with a database where they trusted the first root themselves:
    // only the second root is asked about.
    const std::string userDb = base + "/trusting-nssdb";
    ASSERT_TRUE(nsstool::CreateEmptyDb(userDb));
    ASSERT_TRUE(nsstool::Import(userDb, "My Root", writeDer("root.der", Root().der()), "C,C,C"));
    ::setenv("TOKEN_NSSDB", ("sql:" + userDb).c_str(), 1);
    auto fresh = opts;
    fresh.userFolder = QString::fromStdString(base + "/other-user/");
    QDir().mkpath(fresh.userFolder);
    ASSERT_EQ(reg.registerKey(0, fresh), 0);
    const auto asked = reg.pendingRoots().takeAll();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].fingerprint, other);
}

TEST_F(CertRegistrationTest, ConsentStepAsksNamingTheRootAndRemembersTheAnswer)
{
    makeTwoRootToken("Ask Key", "Asked User");
    ASSERT_EQ(startSoftHsm(), 1);
    const auto opts = options(QStringLiteral("Token CSP"));
    MessageBoxes::setTestMode(true);
    struct TestModeOff
    {
        ~TestModeOff() { MessageBoxes::setTestMode(false); }
    } off;

    ASSERT_EQ(reg.registerKey(0, opts), 0);
    MessageBoxes::setNextAnswer(QMessageBox::Yes);
    MessageBoxes::setNextAnswer(QMessageBox::No);
    EXPECT_EQ(consent.ask(nullptr), 2);
    const auto boxes = MessageBoxes::takeShownBoxes();
    ASSERT_EQ(boxes.size(), 2);
    // The first box was answered Yes: its root is the trusted one.
    const bool firstAskedIsTestRoot = boxes[0].text.contains(QStringLiteral("Test Root CA"));
    const testcerts::Authority &trusted = firstAskedIsTestRoot ? Root() : SecondRoot();
    const std::string trustedName = firstAskedIsTestRoot ? "Test Root CA" : "Second Test Root";
    const std::string refusedName = firstAskedIsTestRoot ? "Second Test Root" : "Test Root CA";
    for (const auto &box : boxes) {
        EXPECT_EQ(box.icon, QMessageBox::Question);
        EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
    }
    // The box names the root: subject, issuer, validity and the SHA-256 fingerprint.
    const QString fp = fingerprint(trusted.der());
    QString grouped;
    for (int i = 0; i < fp.size(); i += 2)
        grouped += (grouped.isEmpty() ? QString() : QStringLiteral(":")) + fp.mid(i, 2);
    EXPECT_TRUE(boxes[0].text.contains(grouped)) << boxes[0].text.toStdString();
    EXPECT_GE(boxes[0].text.count(QString::fromStdString(trustedName)), 2) << "subject and issuer";
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("UTC"))) << boxes[0].text.toStdString();

    Listing listing = nsstool::Listing(db);
    EXPECT_EQ(listing[trustedName], std::vector<std::string>{"CT,C,C"});
    EXPECT_EQ(listing.count(refusedName), 0u);

    // Neither is asked about again.
    ASSERT_EQ(reg.registerKey(0, opts), 0);
    EXPECT_EQ(consent.ask(nullptr), 0);
    EXPECT_TRUE(MessageBoxes::takeShownBoxes().isEmpty());
    EXPECT_EQ(nsstool::Listing(db).count(refusedName), 0u);
}

// Shown for real, the question waits for nobody: the call returns with one box open and nothing
// modal, so the tray icon and every other window keep working; each answer brings the next root.
// Its own title keeps it apart from the monitor's questions, which a pulled key answers No.
TEST_F(CertRegistrationTest, ConsentQuestionIsModelessAndAsksOneRootAfterTheOther)
{
    makeTwoRootToken("Ask Key", "Asked User");
    ASSERT_EQ(startSoftHsm(), 1);
    const auto opts = options(QStringLiteral("Token CSP"));
    ASSERT_EQ(reg.registerKey(0, opts), 0);

    auto openQuestion = [] {
        QMessageBox *found = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                found = box;
        }
        return found;
    };
    EXPECT_EQ(consent.ask(nullptr), 1);
    EXPECT_EQ(MessageBoxes::openBoxCount(), 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(consent.ask(nullptr), 0) << "a second call while the question is open";
    QMessageBox *first = openQuestion();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), RootConsentTitle());
    EXPECT_NE(first->windowTitle(), Tx(TextKey::P_MSGTitle));
    const bool firstIsTestRoot = first->text().contains(QStringLiteral("Test Root CA"));
    first->button(QMessageBox::Yes)->click();

    // The answer asked about the other root.
    ASSERT_TRUE(QTest::qWaitFor([&] { return MessageBoxes::openBoxCount() == 1; }, 5000));
    QMessageBox *next = openQuestion();
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next->text().contains(QStringLiteral("Test Root CA")), firstIsTestRoot);
    next->button(QMessageBox::No)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return MessageBoxes::openBoxCount() == 0; }, 5000));

    const std::string trustedName = firstIsTestRoot ? "Test Root CA" : "Second Test Root";
    const std::string refusedName = firstIsTestRoot ? "Second Test Root" : "Test Root CA";
    Listing listing = nsstool::Listing(db);
    EXPECT_EQ(listing[trustedName], std::vector<std::string>{"CT,C,C"});
    EXPECT_EQ(listing.count(refusedName), 0u);
    ASSERT_EQ(reg.registerKey(0, opts), 0);
    EXPECT_EQ(consent.ask(nullptr), 0);
}

// How the question about a root ends, and what is remembered: the user closing the box is a
// refusal; the program ending the question (its end, a signal, "Update") or quitting records
// nothing, and the root is asked about again at the next registration.
enum class ConsentEnd
{
    CloseButton,
    EndedByProgram,
    ApplicationQuits
};

struct ConsentEndCase
{
    const char *name;
    ConsentEnd end;
    int remembered;
};

class ConsentEnds : public CertRegistrationTest, public ::testing::WithParamInterface<ConsentEndCase>
{
};

TEST_P(ConsentEnds, OnlyTheUsersOwnAnswerIsRecorded)
{
    makeTwoRootToken("Ask Key", "Asked User");
    ASSERT_EQ(startSoftHsm(), 1);
    const auto opts = options(QStringLiteral("Token CSP"));
    ASSERT_EQ(reg.registerKey(0, opts), 0);
    ASSERT_EQ(consent.ask(nullptr), 1);
    QPointer<QMessageBox> box;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *b = qobject_cast<QMessageBox *>(w);
            b && b->isVisible() && b->windowTitle() == RootConsentTitle())
            box = b;
    }
    ASSERT_FALSE(box.isNull());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.data()));
    const QString asked =
        fingerprint(box->text().contains(QStringLiteral("Test Root CA")) ? Root().der() : SecondRoot().der());

    switch (GetParam().end) {
    case ConsentEnd::CloseButton:
        box->windowHandle()->close(); // what the window manager's close button does
        break;
    case ConsentEnd::EndedByProgram:
        EXPECT_EQ(MessageBoxes::endOpenQuestions(), 1);
        break;
    case ConsentEnd::ApplicationQuits: {
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        // Should a window refuse to close, the quit is cancelled: leave the loop anyway.
        QTimer stuck;
        stuck.setSingleShot(true);
        QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        stuck.start(10000);
        EXPECT_EQ(QApplication::exec(), 0);
        break;
    }
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return box.isNull() || !box->isVisible(); }, 5000));
    EXPECT_EQ(RememberedRootConsent(opts.userFolder, asked), GetParam().remembered);
    // An answer asks about the other root; a question the program ended asks nothing more.
    EXPECT_EQ(MessageBoxes::openBoxCount(), GetParam().remembered == -1 ? 0 : 1);
    MessageBoxes::endOpenQuestions();
    ASSERT_TRUE(QTest::qWaitFor([] { return MessageBoxes::openBoxCount() == 0; }, 5000));

    ASSERT_EQ(reg.registerKey(0, opts), 0);
    bool askedAgain = false;
    for (const PendingRoot &root : reg.pendingRoots().takeAll())
        askedAgain = askedAgain || root.fingerprint == asked;
    EXPECT_EQ(askedAgain, GetParam().remembered == -1);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ConsentEnds,
    ::testing::Values(ConsentEndCase{"CloseButton", ConsentEnd::CloseButton, 0},
                      ConsentEndCase{"EndedByProgram", ConsentEnd::EndedByProgram, -1},
                      ConsentEndCase{"ApplicationQuits", ConsentEnd::ApplicationQuits, -1}),
    [](const ::testing::TestParamInfo<ConsentEndCase> &info) { return std::string(info.param.name); });

// Holds Firefox's profile lock (an fcntl lock on ".parentlock") in a child process until
// released, as a running Firefox does.
class ProfileLock
{
public:
    explicit ProfileLock(const std::string &dir)
        : holder_([path = dir + "/.parentlock"] { return TakeWriteLock(path, O_RDWR | O_CREAT) >= 0; })
    {}
    bool locked() const { return holder_.held(); }
    void unlock() { holder_.release(); }

private:
    HeldByOtherProcess holder_;
};

TEST_F(CertRegistrationTest, FirefoxProfilesGetTheSameUnlessFirefoxHasThemOpen)
{
    // Two profiles as profiles.ini lists them: one relative to the Firefox folder, one absolute.
    const std::string home = qgetenv("HOME").toStdString();
    const std::string firefox = home + "/.mozilla/firefox";
    const std::string relative = firefox + "/abcd1234.default-release";
    const std::string absolute = home + "/elsewhere/work-profile";
    const TestFirefoxFolder folder(firefox, {home + "/elsewhere"});
    ASSERT_TRUE(nsstool::CreateEmptyDb(relative));
    ASSERT_TRUE(nsstool::CreateEmptyDb(absolute));
    ASSERT_TRUE(
        folder.WriteProfiles("[Install4F96D1932A9F858E]\nDefault=abcd1234.default-release\nLocked=1\n\n"
                             "[Profile1]\nName=work\nIsRelative=0\nPath=" +
                             absolute +
                             "\n\n[Profile0]\nName=default-release\nIsRelative=1\n"
                             "Path=abcd1234.default-release\nDefault=1\n\n"
                             "[General]\nStartWithLastProfile=1\nVersion=2\n"));
    makeToken("Fox Key", {{"Root CA", Root().der()},
                          {"Alpha", Intermediate().issue("Fox User", KeyAlg::Ec, Usage::Signature)}});
    ASSERT_EQ(startSoftHsm(), 1);
    const auto opts = options(QStringLiteral("Token CSP"), 0, QStringLiteral(CERTREG_SOFTHSM_MODULE));

    // A copy of the key's certificate that an earlier version put into the free profile.
    const Der fox = Intermediate().issue("Fox User", KeyAlg::Ec, Usage::Signature);
    ASSERT_EQ(certstore::UserCertStore(certstore::StoreOptions{relative, {}})
                  .add(certstore::StoreName::My, fox.data(), fox.size(), {"Alpha", "Token CSP", 2}),
              certstore::StoreOk);
    ASSERT_EQ(personal(nsstool::Listing(relative)), std::set<std::string>{"Fox User"});

    ProfileLock lock(absolute);
    ASSERT_TRUE(lock.locked());
    const std::string lockedBefore = nsstool::RawListing(absolute);
    ASSERT_EQ(reg.registerKey(0, opts), 0);
    EXPECT_EQ(personal(nsstool::Listing(db)), std::set<std::string>{"Fox User"});
    // The profile holds no copy of the key's certificate (the earlier one is gone): NSS lists it
    // from the key through the module entry, without logging in.
    EXPECT_TRUE(personal(nsstool::Listing(relative)).empty()) << nsstool::RawListing(relative);
    EXPECT_EQ(occurrences(readText(relative + "/pkcs11.txt"), "name=Token CSP (TokenDesk)\n"), 1u);
    EXPECT_NE(tokenCertificates(relative, "Fox Key").find("Fox Key:Alpha"), std::string::npos)
        << tokenCertificates(relative, "Fox Key");
    // The profile Firefox has open is left alone.
    EXPECT_EQ(nsstool::RawListing(absolute), lockedBefore);
    EXPECT_EQ(readText(absolute + "/pkcs11.txt").find("Token CSP"), std::string::npos);

    // A trusted root goes to the free profiles too.
    for (const PendingRoot &root : reg.pendingRoots().takeAll())
        EXPECT_EQ(reg.answerRoot(root, true), 0);
    EXPECT_EQ(nsstool::Listing(relative)["Test Root CA"], std::vector<std::string>{"CT,C,C"});

    // Firefox closed: the next registration does that profile as well.
    lock.unlock();
    ASSERT_EQ(reg.registerKey(0, opts), 0);
    EXPECT_TRUE(personal(nsstool::Listing(absolute)).empty());
    EXPECT_EQ(nsstool::Listing(absolute)["Test Root CA"], std::vector<std::string>{"CT,C,C"});
    EXPECT_EQ(occurrences(readText(absolute + "/pkcs11.txt"), "name=Token CSP (TokenDesk)\n"), 1u);
    EXPECT_NE(tokenCertificates(absolute, "Fox Key").find("Fox Key:Alpha"), std::string::npos);

    // Removal takes what registration added out of every free profile (the root with the last
    // key); the module stays.
    ASSERT_EQ(reg.removeProvider(QStringLiteral("Token CSP")), 0);
    for (const std::string &dir : {db, relative, absolute}) {
        EXPECT_TRUE(personal(nsstool::Listing(dir)).empty()) << dir;
        EXPECT_EQ(nsstool::Listing(dir).count("Test Root CA"), 0u) << dir;
        EXPECT_EQ(occurrences(readText(dir + "/pkcs11.txt"), "name=Token CSP (TokenDesk)\n"), 1u) << dir;
    }
}

TEST(FirefoxProfileLock, LockLinkOfALivingProcessMeansInUse)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string profile = dir.path().toStdString();
    EXPECT_FALSE(certstore::FirefoxProfileInUse(profile));
    const std::string link = profile + "/lock";
    ASSERT_EQ(::symlink(("127.0.1.1:+" + std::to_string(::getpid())).c_str(), link.c_str()), 0);
    EXPECT_TRUE(certstore::FirefoxProfileInUse(profile));
    // A link left behind by a Firefox that crashed names a process that is gone.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(("127.0.1.1:+" + std::to_string(child)).c_str(), link.c_str()), 0);
    EXPECT_FALSE(certstore::FirefoxProfileInUse(profile));
}

// A profile Firefox has open when the key is plugged in gets the key's certificates and module
// once Firefox quits; one open when the key is pulled out is cleaned once it quits, also by a
// monitor started after the pull.
TEST_F(CertRegistrationTest, OpenProfilesFollowOnceFirefoxQuits)
{
    const std::string firefox = qgetenv("XDG_CONFIG_HOME").toStdString() + "/mozilla/firefox";
    const std::string profile = firefox + "/q1w2e3r4.default-esr";
    const TestFirefoxFolder folder(firefox);
    // As Firefox leaves a profile it opened: with its database (Firefox makes one at start).
    ASSERT_TRUE(nsstool::CreateEmptyDb(profile));
    ASSERT_TRUE(
        folder.WriteProfiles("[Profile0]\nName=default-esr\nIsRelative=1\nPath=q1w2e3r4.default-esr\n\n"
                             "[General]\nStartWithLastProfile=1\nVersion=2\n"));
    makeToken("Fox Key", {{"Alpha", Intermediate().issue("Fox User", KeyAlg::Rsa, Usage::Signature)}});
    ASSERT_EQ(startSoftHsm(), 1);
    const auto opts = options(QStringLiteral("Token CSP"), 0, QStringLiteral(CERTREG_SOFTHSM_MODULE));
    const QString profileName = QString::fromStdString(profile);

    auto follower = std::make_unique<OpenProfileFollower>(opts.cspName, opts.moduleLibrary);
    {
        ProfileLock lock(profile);
        ASSERT_TRUE(lock.locked());
        ASSERT_EQ(reg.registerKey(0, opts), 0);
        follower->update();
        EXPECT_EQ(personal(nsstool::Listing(db)), std::set<std::string>{"Fox User"});
        EXPECT_TRUE(personal(nsstool::Listing(profile)).empty()) << "written while open";
        EXPECT_EQ(follower->watchedProfiles(), QStringList{profileName});
    }
    // Firefox quit: the watch hears it, with no registration in between. The profile gets the
    // module with the key's slot public, and no copy of the key's certificate.
    ASSERT_TRUE(QTest::qWaitFor([&] { return follower->watchedProfiles().isEmpty(); }, 15000));
    EXPECT_TRUE(personal(nsstool::Listing(profile)).empty()) << nsstool::RawListing(profile);
    EXPECT_EQ(occurrences(readText(profile + "/pkcs11.txt"), "name=Token CSP (TokenDesk)\n"), 1u);
    EXPECT_NE(tokenCertificates(profile, "Fox Key").find("Fox Key:Alpha"), std::string::npos)
        << readText(profile + "/pkcs11.txt");

    {
        ProfileLock lock(profile);
        ASSERT_TRUE(lock.locked());
        ASSERT_EQ(reg.removeProvider(QStringLiteral("Token CSP")), 0);
        follower->update();
        EXPECT_TRUE(personal(nsstool::Listing(db)).empty());
        // The monitor ends while Firefox still runs; the next one finishes the work.
        follower.reset();
        follower = std::make_unique<OpenProfileFollower>(opts.cspName, opts.moduleLibrary);
        follower->update();
        EXPECT_EQ(follower->watchedProfiles(), QStringList{profileName});
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return follower->watchedProfiles().isEmpty(); }, 15000));
    EXPECT_TRUE(personal(nsstool::Listing(profile)).empty()) << nsstool::RawListing(profile);

    const std::string log = readText(OpLogFilePath(QDate::currentDate()).toStdString());
    EXPECT_NE(log.find("is open: it is brought up to date when Firefox quits"), std::string::npos) << log;
    EXPECT_NE(log.find(profile + " brought up to date"), std::string::npos) << log;
}

// Waiting work read from the record is carried out only as the profile lists and the monitor's
// configuration allow: a line naming a folder in no profile list and a library of its own (any
// program of the user can write the record) is dropped with a line in the log, and nothing is
// written to that folder.
TEST_F(CertRegistrationTest, FollowerCarriesOutOnlyTheWaitingWorkItsConfigurationAllows)
{
    const Der user = Intermediate().issue("Fox User", KeyAlg::Rsa, Usage::Signature);
    ASSERT_EQ(certstore::UserCertStore().add(certstore::StoreName::My, user.data(), user.size(),
                                             {"Alpha", "Token CSP", 2}),
              certstore::StoreOk);
    const std::string foreign = base + "/x/db";
    ASSERT_TRUE(nsstool::CreateEmptyDb(foreign));
    ASSERT_TRUE(testcerts::WriteFile(foreign + "/.parentlock", {}));
    const std::string before = nsstool::RawListing(foreign);
    ASSERT_EQ(certstore::AddPendingProfile({foreign, db, "Token CSP", base + "/x/libanything.so"}),
              certstore::StoreOk);

    OpenProfileFollower follower(QStringLiteral("Token CSP"), QStringLiteral(CERTREG_SOFTHSM_MODULE));
    follower.update();
    EXPECT_EQ(nsstool::RawListing(foreign), before);
    EXPECT_EQ(readText(foreign + "/pkcs11.txt").find("libanything"), std::string::npos);
    std::vector<certstore::PendingProfile> waiting;
    ASSERT_EQ(certstore::PendingProfiles(waiting), certstore::StoreOk);
    EXPECT_TRUE(waiting.empty());
    EXPECT_TRUE(follower.watchedProfiles().isEmpty());
    EXPECT_NE(logText().find("Firefox profile " + foreign + ": waiting work dropped: "), std::string::npos)
        << logText();
}

// A record stuffed with waiting lines for folders that do not exist is cleaned in one pass with
// one rewrite (not one rewrite per line, which took minutes of the monitor's only thread), the log
// saying a bounded number of lines; a record far larger than any real one is set aside, said in
// the log.
TEST_F(CertRegistrationTest, FollowerCleansAStuffedRecordInOnePassAndSetsAsideOneFarTooLarge)
{
    certstore::ResolvedLocation loc;
    ASSERT_EQ(certstore::ResolveLocation({}, loc), certstore::StoreOk);
    ASSERT_EQ(certstore::EnsureRecordDir(loc), certstore::StoreOk);
    const std::string library = CERTREG_SOFTHSM_MODULE;
    {
        certstore::RegistrationRecord record(loc.recordDir);
        ASSERT_EQ(record.lockAndLoad(), certstore::StoreOk);
        record.pending().clear();
        for (int i = 0; i < 300; ++i)
            record.pending().push_back({base + "/missing/" + std::to_string(i), db, "Token CSP", library});
        ASSERT_EQ(record.save(), certstore::StoreOk);
    }
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, loc.recordDir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);

    OpenProfileFollower follower(QStringLiteral("Token CSP"), QString::fromStdString(library));
    follower.update();
    int rewrites = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_MOVED_TO) && event->len > 0 &&
                std::string(event->name) == "nss-registrations.txt")
                ++rewrites;
        }
    }
    ::close(watch);
    EXPECT_EQ(rewrites, 1);
    std::vector<certstore::PendingProfile> waiting;
    ASSERT_EQ(certstore::PendingProfiles(waiting), certstore::StoreOk);
    EXPECT_TRUE(waiting.empty());
    const std::string log = logText();
    EXPECT_NE(log.find("280 more waiting lines dropped"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "waiting work dropped: "), 20u);

    const std::string recordPath = loc.recordDir + "/nss-registrations.txt";
    {
        QFile huge(QString::fromStdString(recordPath));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray line = QByteArray(1024, 'x') + '\n';
        for (std::size_t written = 0; written <= certstore::RegistrationRecord::kMaxRecordBytes;
             written += static_cast<std::size_t>(line.size()))
            huge.write(line);
    }
    follower.update();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(recordPath)));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(recordPath + ".set-aside")));
    EXPECT_NE(logText().find("set aside as " + recordPath + ".set-aside"), std::string::npos) << logText();
    QFile::remove(QString::fromStdString(recordPath + ".set-aside"));
}

TEST_F(CertRegistrationTest, ProfilesThatCannotBeUsedAreLoggedAndTheRestRegistered)
{
    const std::string home = qgetenv("HOME").toStdString();
    const std::string firefox = home + "/.mozilla/firefox";
    const std::string good = firefox + "/good.default";
    const TestFirefoxFolder folder(firefox);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(good)));
    // Outside the home, a folder others may write is never the user's own profile.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + "/outside")));
    ASSERT_EQ(::chmod((base + "/outside").c_str(), 0777), 0);
    ASSERT_EQ(::symlink(good.c_str(), (firefox + "/link.default").c_str()), 0);
    ASSERT_TRUE(folder.WriteProfiles("[Profile0]\nIsRelative=0\nPath=" + base +
                                     "/outside\n[Profile1]\nIsRelative=1\nPath=link.default\n"
                                     "[Profile2]\nIsRelative=1\nPath=good.default\n"));
    makeToken("Fox Key", {{"Alpha", Intermediate().issue("Fox User", KeyAlg::Rsa, Usage::Signature)}});
    ASSERT_EQ(startSoftHsm(), 1);
    ASSERT_EQ(
        reg.registerKey(0, options(QStringLiteral("Token CSP"), 0, QStringLiteral(CERTREG_SOFTHSM_MODULE))),
        0);
    EXPECT_NE(readText(good + "/pkcs11.txt").find("name=Token CSP (TokenDesk)\n"), std::string::npos);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(base + "/outside/cert9.db")));
    const std::string log = readText(OpLogFilePath(QDate::currentDate()).toStdString());
    EXPECT_NE(log.find("Firefox profile skipped: " + firefox + "/profiles.ini [Profile0] " + base +
                       "/outside: outside the home folder"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[Profile1] " + firefox + "/link.default: a symbolic link"), std::string::npos) << log;
}

TEST_F(CertRegistrationTest, DemoKeysRegisteredThenRemovedLeaveTheDatabaseAsItWas)
{
    const std::string simHome = base + "/simtoken";
    ::setenv("SIMTOKEN_HOME", simHome.c_str(), 1);
    std::string out;
    ASSERT_TRUE(run(CERTREG_SIMTOKEN_TOOL, {"--home", QString::fromStdString(simHome), "demo"}, &out)) << out;

    ASSERT_TRUE(nsstool::CreateEmptyDb(db));
    ASSERT_TRUE(nsstool::Import(
        db, "Imported By Hand",
        writeDer("hand.der", Intermediate().issue("Imported By Hand", KeyAlg::Rsa, Usage::Signature)), ",,"));
    ASSERT_TRUE(nsstool::Import(db, "Trusted By Hand", writeDer("root.der", Root().der()), "C,C,C"));
    const std::string before = nsstool::RawListing(db);

    const int32_t keys = startLibrary(CERTREG_SIMTOKEN_MODULE);
    ASSERT_EQ(keys, 2);
    for (int32_t k = 0; k < keys; ++k)
        EXPECT_EQ(reg.registerKey(k, bare(QStringLiteral("SimToken CSP"), 0)), 0);
    const auto pending = reg.pendingRoots().takeAll();
    ASSERT_EQ(pending.size(), 1) << "the demo root, once";
    EXPECT_EQ(reg.answerRoot(pending[0], true), 0);
    const std::string registered = nsstool::RawListing(db);
    EXPECT_NE(registered, before);
    EXPECT_NE(registered.find("CT,C,C"), std::string::npos) << "the demo key's root is trusted:\n"
                                                            << registered;
    int personalEntries = 0;
    for (const auto &e : entries())
        personalEntries += e.store == certstore::StoreName::My && e.provider == "SimToken CSP";
    EXPECT_GE(personalEntries, 3) << registered;

    EXPECT_EQ(reg.removeProvider(QStringLiteral("SimToken CSP")), 0);
    EXPECT_EQ(nsstool::RawListing(db), before);
    ::unsetenv("SIMTOKEN_HOME");
}

// The environment NSS tools need to load the simulated module: the sanitizer runtimes preloaded
// in a sanitizer build.
QProcessEnvironment nssToolEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
#ifdef CERTREG_TOOL_PRELOAD
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(CERTREG_TOOL_PRELOAD));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
#endif
    return env;
}

// Runs an NSS tool to its end; the exit code (-1 when it did not run, crashed or hung).
int runNssTool(const QString &program, const QStringList &args, std::string *output)
{
    QProcess p;
    p.setProcessEnvironment(nssToolEnvironment());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return -1;
    p.closeWriteChannel();
    const bool finished = p.waitForFinished(60000);
    if (!finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    if (output)
        *output = p.readAll().toStdString() + (finished ? "" : "\n(did not finish)");
    return finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A local TLS server that requires a client certificate issued by the given root.
class TlsServer
{
public:
    bool start(const std::string &dir, const std::string &rootPem)
    {
        const QString key = QString::fromStdString(dir + "/server.key");
        const QString cert = QString::fromStdString(dir + "/server.pem");
        if (!run(QStringLiteral("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                             "-out", cert, "-subj", "/CN=127.0.0.1", "-days", "2"}))
            return false;
        server_.setProcessChannelMode(QProcess::MergedChannels);
        server_.start(QStringLiteral("openssl"),
                      {"s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-Verify", "1",
                       "-CAfile", QString::fromStdString(rootPem), "-www"});
        if (!server_.waitForStarted(10000))
            return false;
        // "ACCEPT 127.0.0.1:<port>" once it listens.
        QByteArray seen;
        const QRegularExpression accept(QStringLiteral("ACCEPT 127\\.0\\.0\\.1:(\\d+)"));
        for (int i = 0; i < 200 && port_ == 0; ++i) {
            if (!server_.waitForReadyRead(100) && server_.state() != QProcess::Running)
                break;
            seen += server_.readAll();
            const auto m = accept.match(QString::fromLatin1(seen));
            if (m.hasMatch())
                port_ = m.captured(1).toInt();
        }
        return port_ != 0;
    }
    ~TlsServer()
    {
        if (server_.state() != QProcess::NotRunning) {
            server_.kill();
            server_.waitForFinished(5000);
        }
    }
    int port() const { return port_; }

private:
    QProcess server_;
    int port_ = 0;
};

class DemoKeyNssTest : public CertRegistrationTest
{
protected:
    void SetUp() override
    {
        CertRegistrationTest::SetUp();
        simHome = base + "/simtoken";
        ::setenv("SIMTOKEN_HOME", simHome.c_str(), 1);
        std::string out;
        ASSERT_TRUE(run(CERTREG_SIMTOKEN_TOOL, {"--home", QString::fromStdString(simHome), "demo"}, &out))
            << out;
        // Only the plain demo key: NSS would log in to the fingerprint key through its sensor.
        ASSERT_TRUE(run(CERTREG_SIMTOKEN_TOOL,
                        {"--home", QString::fromStdString(simHome), "remove", "SIM0000000000002"}, &out))
            << out;
        ASSERT_TRUE(nsstool::CreateEmptyDb(db));
        QFile pin(QString::fromStdString(base + "/pin.txt"));
        ASSERT_TRUE(pin.open(QIODevice::WriteOnly));
        pin.write("12345678\n");
    }
    void TearDown() override
    {
        CertRegistrationTest::TearDown();
        ::unsetenv("SIMTOKEN_HOME");
    }

    // The demo root from the key, as PEM for the server.
    std::string demoRootPem()
    {
        auto rec = std::make_unique<TKeyCertInfo>();
        EXPECT_EQ(TokenGateway::ReadCertInfo(0, QStringLiteral("Root CA"), 2, *rec), 0);
        EXPECT_EQ(rec->kind, CertKindRoot);
        const std::string der =
            writeDer("demo-root.der", Der(rec->certificate, rec->certificate + rec->certificateLength));
        const std::string pem = base + "/demo-root.pem";
        EXPECT_TRUE(
            run(QStringLiteral("openssl"), {"x509", "-inform", "DER", "-in", QString::fromStdString(der),
                                            "-out", QString::fromStdString(pem)}));
        return pem;
    }

    // An NSS client presenting the certificate `nickname` of the user's database: true when its
    // TLS 1.2 handshake with the server completes, which the server allows only after accepting
    // the client's certificate (a refused or missing one ends the handshake with an alert).
    bool clientAuthenticates(int port, const std::string &nickname, std::string *output)
    {
        return runNssTool(QStringLiteral("tstclnt"),
                          {"-h", "127.0.0.1", "-p", QString::number(port), "-d",
                           QString::fromStdString("sql:" + db), "-n", QString::fromStdString(nickname), "-W",
                           QString::fromStdString(base + "/pin.txt"), "-o", "-V", "tls1.2:tls1.2", "-Q"},
                          output) == 0;
    }

    std::string simHome;
};

TEST_F(DemoKeyNssTest, RegisteredCertificatesFindTheirPrivateKeysAndAuthenticateAnNssClient)
{
    ASSERT_EQ(startLibrary(CERTREG_SIMTOKEN_MODULE), 1);
    TlsServer server;
    ASSERT_TRUE(server.start(base, demoRootPem()));

    // Before the registration the client has no certificate to present: the server refuses it.
    std::string out;
    EXPECT_FALSE(clientAuthenticates(server.port(), "Demo User EC", &out)) << out;

    const CertRegistrationOptions opts =
        options(QStringLiteral("simtoken"), 0, QStringLiteral(CERTREG_SIMTOKEN_MODULE));
    ASSERT_EQ(reg.registerKey(0, opts), 0);
    EXPECT_EQ(nsstool::Listing(db).count("Demo User EC"), 1u) << nsstool::RawListing(db);

    // The database loads the key's module, so NSS finds the private key of each certificate.
    ASSERT_EQ(runNssTool(QStringLiteral("certutil"),
                         {"-K", "-h", "all", "-d", QString::fromStdString("sql:" + db), "-f",
                          QString::fromStdString(base + "/pin.txt")},
                         &out),
              0)
        << out;
    EXPECT_NE(out.find("rsa"), std::string::npos) << out;
    EXPECT_NE(out.find("ec "), std::string::npos) << out;

    for (const char *nickname : {"Demo User", "Demo User EC"})
        EXPECT_TRUE(clientAuthenticates(server.port(), nickname, &out)) << nickname << ":\n" << out;
}

} // namespace
