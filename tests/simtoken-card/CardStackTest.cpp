// The simulated key as a PIV card on the real card stack: pcscd with vsmartcard-vpcd's reader
// (scripts/pcscd-session.sh runs this program in a private pcscd session), OpenSC's PKCS#11
// module and tools, and openssl to check the signatures. Also prints how long the stack takes to
// see a card come and go.
#include "CardTestSupport.h"
#include "store/KeyStore.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace {

using namespace simtoken;
using namespace simtoken::cardtest;

// The serial names the key in the store and in the card commands; the tests share this one key, so
// what one test changes in it the next one sees.
const QString kSerial = "PIVSTACK01";
const QString kModule = OPENSC_PKCS11_MODULE;
// The create call in the suite setup passes no user PIN, so this must equal the one simtoken gives
// a new key. Both this and the PUK have eight digits, the full width of a PIV PIN field.
const QString kPin = "12345678";
const QString kPuk = "87654321";

// Both paths are empty until SetUpTestSuite fills them, so the helpers below must not be called
// before that.
QString store;
QString work;

ToolRun p11(const QStringList &args)
{
    // The module option goes in front of the caller's arguments, so every call loads OpenSC's
    // module and not a default one.
    return run("pkcs11-tool", QStringList{"--module", kModule} + args);
}

bool tokenListed()
{
    // Each call is a new process that looks at the readers afresh, which makes this fit for
    // polling. The label is checked as well as the exit code, because listing slots can succeed
    // with no token present.
    const ToolRun r = p11({"-L"});
    return r.code == 0 && r.out.contains("token label");
}

QString writeFile(const QString &name, const QByteArray &bytes)
{
    // WriteOnly truncates, so a file of the same name is replaced. The destructor of f closes and
    // flushes it on return, before the caller hands the path to another program.
    QFile f(work + "/" + name);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return f.fileName();
}

// The PEM public key of a certificate of the key in the store.
QString publicKeyOf(const std::string &container, int spec)
{
    KeyRecord key;
    KeyStore(store.toStdString()).read(kSerial.toStdString(), key);
    // An unknown container or a missing pair gives an empty path instead of a null access; openssl
    // then has no key file to read and the caller's check fails.
    const Container *c = key.container(container);
    const KeyPair *pair = c ? c->pair(spec) : nullptr;
    if (!pair)
        return {};
    // Spaces are taken out of the file name: "Exchange EC" gives ExchangeEC.der and ExchangeEC.pem
    // in the work folder.
    const QString der = writeFile(QString::fromStdString(container).remove(' ') + ".der",
                                  QByteArray(reinterpret_cast<const char *>(pair->certificate.data()),
                                             static_cast<qsizetype>(pair->certificate.size())));
    const ToolRun r = run("openssl", {"x509", "-inform", "DER", "-in", der, "-pubkey", "-noout"});
    return writeFile(QString::fromStdString(container).remove(' ') + ".pem", r.out.toUtf8());
}

class CardStackTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The folders are static so that they outlive this function: the tests and
        // TearDownTestSuite still use them, and they are deleted at program exit.
        static QTemporaryDir storeDir, workDir;
        store = storeDir.path();
        work = workDir.path();
        // ASSERT_EQ returns from the lambda only, so a failed step is recorded and the following
        // steps still run.
        auto must = [](const ToolRun &r) { ASSERT_EQ(r.code, 0) << r.err.toStdString(); };
        // The SO PIN set here is what the card takes as PUK. Three retries is the number of wrong
        // PINs the lock test sends.
        must(runSimtoken(store, {"create", "--serial", kSerial, "--so-pin", kPuk, "--max-retries", "3"}));
        // The order of the add-cert calls matters, as slots are handed out by it: Signing (spec 2)
        // gets 9C, Exchange EC (spec 1) gets 9D, and More, a second pair of spec 2, goes to
        // retired slot 82.
        must(runSimtoken(store, {"add-cert", "--serial", kSerial, "--container", "Signing", "--spec", "2"}));
        must(runSimtoken(store, {"add-cert", "--serial", kSerial, "--container", "Exchange EC", "--spec", "1",
                                 "--alg", "ec256"}));
        must(runSimtoken(store, {"add-cert", "--serial", kSerial, "--container", "More", "--spec", "2",
                                 "--alg", "ec256"}));
        must(runSimtoken(store, {"add-cert", "--serial", kSerial, "--container", "Root", "--spec", "2",
                                 "--kind", "root"}));
        must(runSimtoken(store, {"card", "insert", kSerial}));
        // The card shows up some time after the insert command returns, so the listing is polled,
        // for up to 20 seconds, before a test may use it.
        ASSERT_TRUE(waitFor(tokenListed)) << "OpenSC did not see the card";
    }
    static void TearDownTestSuite() { runSimtoken(store, {"card", "remove", kSerial}); }

    void SetUp() override
    {
        if (QStandardPaths::findExecutable("pkcs11-tool").isEmpty())
            GTEST_SKIP() << "pkcs11-tool is not installed";
    }
};

TEST_F(CardStackTest, OpenScListsTheKeysCertificates)
{
    const ToolRun r = p11({"-O"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // 9C, 9D and retired 82; the root certificate has no slot.
    EXPECT_EQ(r.out.count("Certificate Object"), 3) << r.out.toStdString();
    // Each certificate read back through the card is the one in the store.
    KeyRecord key;
    ASSERT_EQ(KeyStore(store.toStdString()).read(kSerial.toStdString(), key), Status::Ok);
    struct Slot
    {
        const char *id; // OpenSC's object id of the PIV slot
        std::string container;
        int spec;
    };
    // OpenSC numbers 9A, 9C, 9D and 9E as 01 to 04 and goes on with the retired slots, so 82 is
    // 05. Ids 01 and 04 are not read because those slots are empty.
    for (const Slot &s : {Slot{"02", "Signing", 2}, Slot{"03", "Exchange EC", 1}, Slot{"05", "More", 2}}) {
        const QString out = work + "/read-" + s.id + ".der";
        const ToolRun read = p11({"--read-object", "--type", "cert", "--id", s.id, "-o", out});
        ASSERT_EQ(read.code, 0) << s.id << read.err.toStdString();
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // The comparison is on the raw DER bytes, so a certificate cut short or padded on its way
        // through the card would fail here.
        const Bytes &expected = key.container(s.container)->pair(s.spec)->certificate;
        EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected) << s.id;
    }
}

TEST_F(CardStackTest, SignaturesThroughOpenScVerifyWithOpenssl)
{
    const QString data = writeFile("data.txt", "signed on the card\n");
    struct Case
    {
        const char *what, *id, *mechanism;
        std::string container;
        int spec;
    };
    // The mechanisms include the hash, so pkcs11-tool is given the data file itself and not a
    // digest.
    const Case cases[] = {
        {"RSA 2048 in 9C", "02", "SHA256-RSA-PKCS", "Signing", 2},
        {"EC P-256 in 9D", "03", "ECDSA-SHA256", "Exchange EC", 1},
        {"EC P-256 in retired 82", "05", "ECDSA-SHA256", "More", 2},
    };
    for (const Case &c : cases) {
        const QString signature = work + "/sig-" + c.id;
        QStringList args = {"--login",     "--pin",     kPin, "--sign", "--id", c.id,
                            "--mechanism", c.mechanism, "-i", data,     "-o",   signature};
        // PKCS#11 returns an ECDSA signature as plain r and s side by side, while openssl expects
        // a DER sequence. RSA signatures have one form and need no conversion.
        if (QString(c.mechanism).startsWith("ECDSA"))
            args << "--signature-format"
                 << "openssl";
        const ToolRun sign = p11(args);
        ASSERT_EQ(sign.code, 0) << c.what << ": " << sign.err.toStdString();
        // The public key comes from the store and not from the card, so a card that signed with
        // the wrong slot's key could not pass by also presenting that key.
        const QString pub = publicKeyOf(c.container, c.spec);
        const ToolRun verify =
            run("openssl", {"dgst", "-sha256", "-verify", pub, "-signature", signature, data});
        EXPECT_EQ(verify.code, 0) << c.what << ": " << verify.out.toStdString() << verify.err.toStdString();
        EXPECT_TRUE(verify.out.contains("Verified OK")) << c.what;
    }
}

TEST_F(CardStackTest, Pkcs11ToolSelfTestReportsNoErrors)
{
    const ToolRun r = p11({"--login", "--pin", kPin, "--test"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("No errors")) << r.out.toStdString() << r.err.toStdString();
}

TEST_F(CardStackTest, PinLockedThroughTheCardIsTheKeysAndUnblocks)
{
    auto show = [] { return runSimtoken(store, {"show", kSerial}).out; };
    // Eight zeros are a well-formed PIN, so each login costs a try: 3, 2, 1, 0.
    for (int i = 0; i < 3; ++i) {
        const ToolRun wrong = p11({"--login", "--pin", "00000000", "-O"});
        EXPECT_NE(wrong.code, 0);
    }
    EXPECT_TRUE(show().contains("user PIN retries: 0/3 (locked)")) << show().toStdString();
    // With the counter at 0 even the right PIN must be refused, and OpenSC must report it as
    // locked and not as wrong.
    const ToolRun locked = p11({"--login", "--pin", kPin, "-O"});
    EXPECT_NE(locked.code, 0);
    EXPECT_TRUE(locked.err.contains("CKR_PIN_LOCKED")) << locked.err.toStdString();

    // Unblocked through simtoken: the card takes the PIN again.
    ASSERT_EQ(runSimtoken(store, {"set-retries", kSerial, "--user", "3"}).code, 0);
    // Only the counter was raised, so the PIN from before the lock must still work.
    const ToolRun again = p11({"--login", "--pin", kPin, "-O"});
    EXPECT_EQ(again.code, 0) << again.err.toStdString();

    // Locked again, then unblocked through the card with the PUK (the key's SO PIN).
    for (int i = 0; i < 3; ++i)
        p11({"--login", "--pin", "00000000", "-O"});
    ASSERT_TRUE(show().contains("(locked)"));
    // Unlike set-retries, this path also replaces the PIN, hence the new value in the next login.
    const ToolRun unblock = run("pkcs15-tool", {"--unblock-pin", "--puk", kPuk, "--new-pin", "11223344"});
    EXPECT_EQ(unblock.code, 0) << unblock.out.toStdString() << unblock.err.toStdString();
    // The newline in the expected text makes sure the line ends after the count, with no
    // "(locked)" behind it.
    EXPECT_TRUE(show().contains("user PIN retries: 3/3\n")) << show().toStdString();
    EXPECT_EQ(p11({"--login", "--pin", "11223344", "-O"}).code, 0);
    // Changed back through the card: the key's PIN is the one the other tests use.
    const ToolRun change = run("pkcs15-tool", {"--change-pin", "--pin", "11223344", "--new-pin", kPin});
    EXPECT_EQ(change.code, 0) << change.err.toStdString();
    KeyRecord key;
    // The record is read from the store again, which shows that the change made through the card
    // was saved there.
    ASSERT_EQ(KeyStore(store.toStdString()).read(kSerial.toStdString(), key), Status::Ok);
    EXPECT_TRUE(pinMatches(key.userPin, kPin.toStdString()));
}

TEST_F(CardStackTest, RemoveOfAKeyInNoReaderLeavesTheCardIn)
{
    // This key is created but not inserted, while the suite's own card stays in the reader.
    ASSERT_EQ(runSimtoken(store, {"create", "--serial", "NOTINREADER"}).code, 0);
    const ToolRun r = runSimtoken(store, {"card", "remove", "NOTINREADER"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("NOTINREADER is not in a card reader")) << r.err.toStdString();
    EXPECT_TRUE(tokenListed());
}

// Not a timed test: prints how long the stack takes, and checks only that the card comes and goes.
TEST_F(CardStackTest, CardComesAndGoesOnTheStack)
{
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    // The clock starts before the command, so the figure includes the run of simtoken, the runs of
    // pkcs11-tool and up to one 20 ms polling pause after each failed try.
    auto start = Clock::now();
    ASSERT_EQ(runSimtoken(store, {"card", "remove", kSerial}).code, 0);
    ASSERT_TRUE(waitFor([] { return !tokenListed(); }));
    const long gone = ms(Clock::now() - start);
    start = Clock::now();
    // Putting the card back is also needed for any test that runs later and for the suite's
    // teardown, which removes it.
    ASSERT_EQ(runSimtoken(store, {"card", "insert", kSerial}).code, 0);
    ASSERT_TRUE(waitFor(tokenListed));
    const long listed = ms(Clock::now() - start);
    std::printf("[ figure ] card remove to token gone in pkcs11-tool -L: %ld ms\n", gone);
    std::printf("[ figure ] card insert to token listed by pkcs11-tool -L: %ld ms\n", listed);
}

} // namespace
