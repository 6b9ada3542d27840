// The token library against SoftHSM2 tokens provisioned with pkcs11-tool.
#include "SoftHsmFixture.h"
#include "vantor/vantor.h"

#include <QDate>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Checks the library against real SoftHSM2 tokens: listing, certificates, keys, PIN handling and
// error codes. The tokens are provisioned once per suite and stay on disk, while the library is
// initialised and its keys connected anew for each test by Start. Tests find a key by token label
// through Key, because indices come from the search. What a test writes to a token outlives it, so
// tests that change a PIN or add objects put the token back before they end.
constexpr int32_t CKR_PIN_INCORRECT_ = 0xA0;

class VantorSoftHsm : public ::testing::Test
{
protected:
    // GoogleTest calls this once for a suite, before its first test; the certificate suite
    // inherits it and so runs it for itself. A failed assertion here stops the suite before any
    // library call.
    static void SetUpTestSuite()
    {
        const QString error = softhsm::Provision();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    // A failed ASSERT inside Start leaves Start alone; the wrapper makes SetUp fail as well, so
    // the test body does not run on half-filled maps.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start()); }

    // Initialises the library and connects every key it finds, by label.
    void Start()
    {
        // Start can run twice in one test, as the blank-token test does with another
        // configuration, so results of the earlier search are dropped first. The library must be
        // uninitialised by then, or init_pkcs11 refuses.
        keys_.clear();
        initialised_.clear();
        connectFailures_ = 0;
        ASSERT_EQ(init_pkcs11(softhsm::ModulePath()), 0);
        uint32_t slotIds[32] = {};
        uint32_t count = 32;
        ASSERT_EQ(token_find(slotIds, &count), 0);
        for (uint32_t i = 0; i < count; ++i) {
            // An uninitialised token has no session, yet connects.
            connectFailures_ += token_connect(static_cast<int32_t>(i)) != 0 ? 1 : 0;
            char serial[33], label[129], manufacturer[65], model[65];
            int32_t v[10];
            ASSERT_EQ(token_get_info_ex(static_cast<int32_t>(i), serial, label, manufacturer, model, &v[0],
                                        &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]),
                      0);
            // Labels serve as map keys, so the provisioned tokens need distinct ones. A second
            // token with the same label would replace the first here while count_ still counted
            // both.
            keys_[label] = static_cast<int32_t>(i);
            // The ninth number is the initialised flag, the one the information test receives as
            // init: 1 for a token ready for use, 0 for a blank one.
            initialised_[static_cast<int32_t>(i)] = v[8];
        }
        count_ = count;
    }
    void TearDown() override { uninit_pkcs11(); }

    int32_t Key(const std::string &label) const
    {
        auto it = keys_.find(label);
        // An unknown label gives -1, which is no valid index, so a test that must have the key can
        // assert on it.
        return it == keys_.end() ? -1 : it->second;
    }

    // Splits the zero-separated list into names. A failed call also gives an empty vector, so a
    // caller that must tell failure from a key without containers passes rtn.
    static std::vector<std::string> Containers(int32_t key, int32_t *rtn = nullptr)
    {
        std::vector<char> buffer(8192, '\0');
        uint32_t length = 8192;
        const int32_t r = container_load_all(key, buffer.data(), &length);
        if (rtn)
            *rtn = r;
        std::vector<std::string> names;
        std::string current;
        for (uint32_t i = 0; r == 0 && i < length; ++i) {
            if (buffer[i] == 0) {
                // Two zeros in a row add no name, so an extra terminator at the end of the list
                // would not show up as a nameless container.
                if (!current.empty())
                    names.push_back(current);
                current.clear();
            } else {
                current += buffer[i];
            }
        }
        return names;
    }

    std::map<std::string, int32_t> keys_;
    std::map<int32_t, int32_t> initialised_;
    uint32_t count_ = 0;
    int connectFailures_ = 0;
};

TEST_F(VantorSoftHsm, FindsEveryTokenAndReportsItsInformation)
{
    // SoftHSM2's spare slot for making a new token (fixed, uninitialised) is not a key.
    ASSERT_EQ(count_, 3u);
    ASSERT_GE(Key("alpha"), 0);
    ASSERT_GE(Key("beta"), 0);
    ASSERT_GE(Key("gamma"), 0);
    // The spare slot would be the one with flag 0; together with the count of three this shows
    // that it was left out and that no real token was.
    for (auto [index, flag] : initialised_)
        EXPECT_EQ(flag, 1) << "key " << index;
    EXPECT_EQ(connectFailures_, 0);

    char serial[33], label[129], manufacturer[65], model[65];
    int32_t maxPin = 0, minPin = 0, maxSo = 0, minSo = 0, total = 0, free = 0, hw = 0, fw = 0, init = 0,
            extra = 0;
    ASSERT_EQ(token_get_info_ex(Key("alpha"), serial, label, manufacturer, model, &maxPin, &minPin, &maxSo,
                                &minSo, &total, &free, &hw, &fw, &init, &extra),
              0);
    EXPECT_STREQ(label, "alpha");
    EXPECT_STREQ(manufacturer, "SoftHSM project");
    EXPECT_STREQ(model, "SoftHSM v2");
    EXPECT_GT(strlen(serial), 0u);
    // PKCS#11 pads the serial number field with blanks to a fixed width; the library has to cut
    // them off, or comparing serials would fail.
    EXPECT_EQ(serial[strlen(serial) - 1] == ' ', false);
    EXPECT_EQ(minPin, 4);
    EXPECT_GE(maxPin, minPin);
    EXPECT_EQ(init, 1);
    EXPECT_GT(hw, 0);
    // SoftHSM2 reports no memory sizes (CK_UNAVAILABLE_INFORMATION) and has no retry counter:
    // the library says "unknown" (-1), never a number read from the unavailable marker.
    EXPECT_EQ(total, -1);
    EXPECT_EQ(free, -1);
    int32_t remaining = 0, maxRetries = 0, r1 = 0, r2 = 0, locked = 0, defaultPin = 0;
    ASSERT_EQ(token_get_pin_state(Key("alpha"), 1, &remaining, &maxRetries, &r1, &r2, &locked, &defaultPin),
              0);
    EXPECT_EQ(remaining, VANTOR_RETRIES_UNKNOWN);
    EXPECT_EQ(maxRetries, VANTOR_RETRIES_UNKNOWN);
}

TEST_F(VantorSoftHsm, BlankTokenInARemovableSlotIsListedAndRefusesWhatNeedsASession)
{
    // With removable slots SoftHSM2's spare slot looks like a USB key plugged in uninitialised:
    // that one is a key, listed so that the user is told to initialise it.
    uninit_pkcs11();
    const QString conf = softhsm::Root() + QStringLiteral("/softhsm2-removable.conf");
    {
        // The block closes both files before Start, so the copy is completely written when
        // SoftHSM2 reads it. Only the removable setting differs, so the same three tokens reappear
        // and the spare slot makes four.
        QFile in(softhsm::Root() + QStringLiteral("/softhsm2.conf"));
        QFile out(conf);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        out.write(in.readAll().replace("slots.removable = false", "slots.removable = true"));
    }
    const QByteArray fixed = qgetenv("SOFTHSM2_CONF");
    // Changed while the library is uninitialised, because SoftHSM2 reads its configuration when it
    // is initialised.
    qputenv("SOFTHSM2_CONF", conf.toLocal8Bit());
    // A destructor puts the variable back even when a later ASSERT leaves the test early;
    // otherwise the following tests would run with removable slots and count four keys.
    struct Restore
    {
        QByteArray value;
        ~Restore() { qputenv("SOFTHSM2_CONF", value); }
    } restore{fixed};
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(count_, 4u);

    int32_t blank = -1;
    // The blank token is recognised by its flag, as it was given no label to look it up by.
    for (auto [index, flag] : initialised_)
        if (flag == 0)
            blank = index;
    ASSERT_GE(blank, 0);
    constexpr int32_t kTokenNotRecognized = 0xE1; // CKR_TOKEN_NOT_RECOGNIZED
    int32_t remaining = 0, maxRetries = 0, r1 = 0, r2 = 0, locked = 0, defaultPin = 0;
    // The PIN state needs no session, so it still succeeds on the blank token, unlike the calls
    // below.
    EXPECT_EQ(token_get_pin_state(blank, 1, &remaining, &maxRetries, &r1, &r2, &locked, &defaultPin), 0);
    // SoftHSM2 answers CKR_TOKEN_NOT_RECOGNIZED when asked for a session on a blank token; the
    // calls that need one pass that on instead of pretending the key was pulled out.
    int32_t rtn = -1;
    Containers(blank, &rtn);
    EXPECT_EQ(rtn, kTokenNotRecognized);
    EXPECT_EQ(token_login(blank, "1234", &remaining), kTokenNotRecognized);
    EXPECT_EQ(token_logout(blank), kTokenNotRecognized);
    // The initialised keys beside it work as before.
    EXPECT_EQ(token_login(Key("gamma"), "1234", &remaining), 0);
}

TEST_F(VantorSoftHsm, ListsContainersByLabelWithTheirSpaces)
{
    const std::vector<std::string> names = Containers(Key("alpha"));
    const std::set<std::string> got(names.begin(), names.end());
    // Names are compared as a set because the order is not fixed. The size check catches what the
    // set would hide, such as Both Pairs listed once for each of its two pairs.
    EXPECT_EQ(names.size(), got.size()) << "a container is listed twice";
    EXPECT_EQ(got, (std::set<std::string>{"Exchange Only", "Sign Only", "Both Pairs", "No CN", "Odd Key",
                                          "Root CA", "Sub CA"}));
    EXPECT_TRUE(Containers(Key("gamma")).empty());
}

// One row of the certificate table: a container, a key spec and what reading them should give. In
// the rows, spec 1 is the exchange pair and spec 2 the signature pair. When result is not 0 the
// fields after it are not looked at.
struct CertCase
{
    const char *container;
    int32_t spec;
    int32_t result;          // of container_get_cert
    const char16_t *subject; // expected when result is 0
    const char16_t *issuer;
    // In the rows, 0 goes with the certificates of people and keys, 1 with the self-issued root
    // and 2 with the CA below it.
    int32_t kind;
    // Kept apart from result because a certificate may be readable while its public key is of an
    // unsupported kind, as in the Odd Key row.
    int32_t pubkeyResult;
    int32_t algorithm;
    int32_t bits;
};

// A key spec the container has no certificate of.
CertCase Missing(const char *container, int32_t spec)
{
    // The null names are never turned into strings: the test returns before comparing them when
    // result is not 0.
    return CertCase{container, spec, VANTOR_E_NOT_FOUND, nullptr, nullptr, 0, 0, 0, 0};
}

// Adds the table row to the fixture, so each row is a test of its own with a freshly initialised
// library and connected keys.
class VantorCertificates : public VantorSoftHsm, public ::testing::WithParamInterface<CertCase>
{
};

TEST_P(VantorCertificates, ReadsCertificateKindAndPublicKeyOfEachKeySpec)
{
    const CertCase &c = GetParam();
    const int32_t key = Key("alpha");
    std::vector<uint8_t> cert(16384);
    uint32_t length = 16384;
    ASSERT_EQ(container_get_cert(key, c.container, c.spec, cert.data(), &length), c.result);
    int32_t algorithm = -7, bits = -7;
    uint8_t blob[256];
    uint32_t blobLength = sizeof blob;
    // Called before the branch so that rows without a certificate are checked too: the public key
    // must then be reported as not found.
    const int32_t pub = container_get_pubkey(key, c.container, c.spec, &algorithm, &bits, blob, &blobLength);
    if (c.result != 0) {
        EXPECT_EQ(pub, VANTOR_E_NOT_FOUND);
        return;
    }
    char16_t subject[257], issuer[257];
    char serial[257];
    int32_t version = 0, notBefore[9], notAfter[9], kind = -1;
    // length now holds the real size of the certificate, not the 16384 of the buffer. That matters
    // because the parser refuses bytes after the end of the certificate.
    ASSERT_EQ(helper_get_cert_info2(cert.data(), length, subject, issuer, &version, serial, notBefore,
                                    notAfter, &kind),
              0);
    EXPECT_EQ(std::u16string(subject), std::u16string(c.subject));
    EXPECT_EQ(std::u16string(issuer), std::u16string(c.issuer));
    // X.509 stores version 3 as the number 2; the library gives the version as people write it.
    EXPECT_EQ(version, 3);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(pub, c.pubkeyResult);
    if (c.pubkeyResult == 0) {
        EXPECT_EQ(algorithm, c.algorithm);
        EXPECT_EQ(bits, c.bits);
        // A 2048-bit RSA modulus takes 2048 / 8 = 256 bytes, exactly the size of blob; a P-256
        // point takes 1 + 2 * 32 = 65.
        EXPECT_EQ(blobLength, c.algorithm == 0 ? 256u : 65u);
    } else {
        EXPECT_EQ(algorithm, -7) << "nothing is written when the key cannot be read";
    }
}

// Rows with one pair ask for the other spec as well, to show that the library does not hand out
// the certificate of the wrong pair. The No CN row shows the fallback when a subject has no common
// name: its remaining parts joined by commas.
INSTANTIATE_TEST_SUITE_P(
    Alpha, VantorCertificates,
    ::testing::Values(CertCase{"Exchange Only", 1, 0, u"Alice Exchange", u"Test Sub CA", 0, 0, 0, 2048},
                      Missing("Exchange Only", 2),
                      CertCase{"Sign Only", 2, 0, u"Alice Signature", u"Test Sub CA", 0, 0, 3, 256},
                      Missing("Sign Only", 1),
                      CertCase{"Both Pairs", 1, 0, u"Bob Exchange", u"Test Sub CA", 0, 0, 0, 2048},
                      CertCase{"Both Pairs", 2, 0, u"Bob Signature", u"Test Sub CA", 0, 0, 0, 2048},
                      CertCase{"No CN", 2, 0, u"OU=Unit,O=Plain Org", u"Test Sub CA", 0, 0, 0, 2048},
                      CertCase{"Root CA", 2, 0, u"Test Root CA", u"Test Root CA", 1, 0, 0, 2048},
                      CertCase{"Sub CA", 2, 0, u"Test Sub CA", u"Test Root CA", 2, 0, 0, 2048},
                      CertCase{"Odd Key", 2, 0, u"Odd Key", u"Test Sub CA", 0, VANTOR_E_UNSUPPORTED_KEY, 0,
                               0},
                      Missing("No Such Container", 2)),
    [](const ::testing::TestParamInfo<CertCase> &info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so spaces go.
        // The spec keeps the two rows of one container apart: Both Pairs gives BothPairs_spec1 and
        // BothPairs_spec2.
        std::string name = info.param.container;
        std::erase(name, ' ');
        return name + "_spec" + std::to_string(info.param.spec);
    });

TEST_F(VantorSoftHsm, CertificateFieldsMatchOpenssl)
{
    QFile file(softhsm::Pki("sub.der"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray der = file.readAll();
    char16_t subject[257], issuer[257];
    char serial[257];
    int32_t version = 0, notBefore[9], notAfter[9], kind = -1;
    ASSERT_EQ(helper_get_cert_info2(reinterpret_cast<const uint8_t *>(der.constData()),
                                    static_cast<uint32_t>(der.size()), subject, issuer, &version, serial,
                                    notBefore, notAfter, &kind),
              0);
    EXPECT_STREQ(serial, "1A2B3C");
    // Issued now for 3650 days, dates in UTC.
    const QDate from(notBefore[0], notBefore[1], notBefore[2]);
    const QDate to(notAfter[0], notAfter[1], notAfter[2]);
    // One day of difference is allowed, since midnight UTC may pass between provisioning and this
    // check.
    EXPECT_LE(std::abs(from.daysTo(QDateTime::currentDateTimeUtc().date())), 1);
    EXPECT_EQ(from.daysTo(to), 3650);
    // The library counts weekdays from Sunday as 0, while Qt counts Monday as 1 to Sunday as 7;
    // the remainder turns 7 into 0 and leaves the others alone.
    EXPECT_EQ(notBefore[6], from.dayOfWeek() % 7);
    // Both sides count from 1, so 1 January is day 1, unlike tm_yday of the C library, which
    // starts at 0.
    EXPECT_EQ(notBefore[7], from.dayOfYear());
}

TEST_F(VantorSoftHsm, RejectsBytesThatAreNotOneCertificate)
{
    QFile file(softhsm::Pki("root.der"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray der = file.readAll();
    char16_t subject[257], issuer[257];
    char serial[257];
    int32_t version = 0, nb[9], na[9], kind = 0;
    auto parse = [&](const QByteArray &bytes) {
        return helper_get_cert_info2(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                     static_cast<uint32_t>(bytes.size()), subject, issuer, &version, serial,
                                     nb, na, &kind);
    };
    // One byte short, the length in the outer DER header points past the end of the data. The next
    // line is the opposite case, a whole certificate with three bytes too many.
    EXPECT_EQ(parse(der.left(der.size() - 1)), VANTOR_E_BAD_CERTIFICATE);
    EXPECT_EQ(parse(der + QByteArray(3, '\0')), VANTOR_E_BAD_CERTIFICATE);
    EXPECT_EQ(parse(QByteArray("not a certificate")), VANTOR_E_BAD_CERTIFICATE);
    // A null pointer with a length is a wrong call rather than a bad certificate, so it has its
    // own code.
    EXPECT_EQ(helper_get_cert_info2(nullptr, 10, subject, issuer, &version, serial, nb, na, &kind),
              VANTOR_E_BAD_ARGUMENT);
}

TEST_F(VantorSoftHsm, PrivateKeysShowOnlyWhileLoggedIn)
{
    const int32_t key = Key("alpha");
    int32_t algorithm = -1, bits = -1, remaining = 0;
    // A token hides private objects from a session that is not logged in, so the library sees no
    // key and answers not found rather than asking for a login.
    EXPECT_EQ(container_get_prikey(key, "Exchange Only", 1, &algorithm, &bits), VANTOR_E_NOT_FOUND);
    ASSERT_EQ(token_login(key, "1234", &remaining), 0);
    // No reload is called between the login and this read: the library itself must notice that
    // more objects are visible now, and after the logout below that they are gone again.
    ASSERT_EQ(container_get_prikey(key, "Exchange Only", 1, &algorithm, &bits), 0);
    EXPECT_EQ(algorithm, 0);
    EXPECT_EQ(bits, 2048);
    ASSERT_EQ(container_get_prikey(key, "Sign Only", 2, &algorithm, &bits), 0);
    EXPECT_EQ(algorithm, 3);
    EXPECT_EQ(bits, 256);
    // This container holds a certificate without a private key, so being logged in makes no
    // difference.
    EXPECT_EQ(container_get_prikey(key, "Root CA", 2, &algorithm, &bits), VANTOR_E_NOT_FOUND);
    EXPECT_EQ(token_logout(key), 0);
    EXPECT_EQ(container_get_prikey(key, "Exchange Only", 1, &algorithm, &bits), VANTOR_E_NOT_FOUND);
}

TEST_F(VantorSoftHsm, LoginChecksThePinEvenWhenAlreadyLoggedIn)
{
    const int32_t key = Key("gamma");
    int32_t remaining = 99;
    ASSERT_EQ(token_login(key, "1234", &remaining), 0);
    // Without a vendor function SoftHSM2 cannot tell the exact count.
    EXPECT_EQ(remaining, VANTOR_RETRIES_UNKNOWN);
    // In PKCS#11, C_Login on a token already logged in may answer just that without looking at the
    // PIN. The library must still have the PIN checked, or a wrong one would pass here.
    EXPECT_EQ(token_login(key, "9999", &remaining), CKR_PIN_INCORRECT_);
    EXPECT_EQ(token_login(key, "1234", &remaining), 0);
    EXPECT_EQ(token_logout(key), 0);
}

TEST_F(VantorSoftHsm, ChangesTheUserPin)
{
    const int32_t key = Key("gamma");
    int32_t remaining = 0;
    ASSERT_EQ(token_login(key, "1234", &remaining), 0);
    ASSERT_EQ(token_change_upin(key, "1234", "5678"), 0);
    ASSERT_EQ(token_logout(key), 0);
    EXPECT_EQ(token_login(key, "1234", &remaining), CKR_PIN_INCORRECT_);
    ASSERT_EQ(token_login(key, "5678", &remaining), 0);
    // Puts the old PIN back, because the token keeps it after this test and other tests log in to
    // gamma with 1234.
    ASSERT_EQ(token_change_upin(key, "5678", "1234"), 0);
    EXPECT_EQ(token_login(key, "1234", &remaining), 0);
}

TEST_F(VantorSoftHsm, PinStateFromFlagsAndRenamingIsNotSupported)
{
    const int32_t key = Key("beta");
    // Starts at 7 so that the zeros expected below must have been written by the call.
    int32_t s[6] = {7, 7, 7, 7, 7, 7};
    ASSERT_EQ(token_get_pin_state(key, 1, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5]), 0);
    EXPECT_EQ(s[0], VANTOR_RETRIES_UNKNOWN);
    EXPECT_EQ(s[1], VANTOR_RETRIES_UNKNOWN);
    EXPECT_EQ(s[2], 0) << "counts are not exact";
    EXPECT_EQ(s[4], 0);
    EXPECT_EQ(s[5], 0);
    EXPECT_EQ(token_get_pin_state(key, 2, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5]), VANTOR_E_BAD_ARGUMENT);

    char label[64] = "renamed";
    EXPECT_EQ(token_set_label(key, label), VANTOR_E_NOT_SUPPORTED);
}

TEST_F(VantorSoftHsm, ObjectsAreReadOnceUntilReload)
{
    const int32_t key = Key("beta");
    // This first listing makes the library read the objects; the later calls are compared with
    // what it kept.
    ASSERT_EQ(Containers(key), std::vector<std::string>{"Beta Cont"});
    // Another program adds a certificate: the cached list stays until the reload.
    ASSERT_EQ(
        softhsm::Pkcs11Tool(QStringLiteral("beta"),
                            {QStringLiteral("-w"), softhsm::Pki("root.der"), QStringLiteral("-y"),
                             QStringLiteral("cert"), QStringLiteral("-a"), QStringLiteral("Added Later")}),
        0);
    EXPECT_EQ(Containers(key), std::vector<std::string>{"Beta Cont"});
    // The reload leaves the key connected under the same index, so it can be listed again without
    // a new search.
    ASSERT_EQ(token_reload_all_objects(key), 0);
    const std::vector<std::string> names = Containers(key);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"Beta Cont", "Added Later"}));
    // Takes the certificate off again, because the token outlives the test and other tests expect
    // Beta Cont as its only container at the start.
    ASSERT_EQ(softhsm::Pkcs11Tool(QStringLiteral("beta"),
                                  {QStringLiteral("-b"), QStringLiteral("-y"), QStringLiteral("cert"),
                                   QStringLiteral("-a"), QStringLiteral("Added Later")}),
              0);
}

// A card driver that labels the objects of a pair on their own, tying them together only by CKA_ID
// (OpenSC's PIV driver: "SIGN key", "SIGN pubkey", "Certificate for Digital Signature"; a retired
// slot's two keys under one label, its certificate under another): each pair is one container
// named by its certificate, with its private key. Two certificates that share an ID, each under a
// label of its own, stay two containers.
TEST_F(VantorSoftHsm, APairLabelledObjectByObjectIsOneContainer)
{
    const int32_t key = Key("beta");
    struct Object
    {
        const char *file, *type, *id, *label;
    };
    // Three groups by ID: 0a is an elliptic pair with its certificate, 0c an RSA pair whose two
    // keys share a label, and 0b two certificates without keys.
    const Object objects[] = {{"sign.key.der", "privkey", "0a", "Lone key"},
                              {"sign.pub.der", "pubkey", "0a", "Lone pubkey"},
                              {"sign.der", "cert", "0a", "Certificate for Lone"},
                              {"exch.key.der", "privkey", "0c", "Retired key"},
                              {"exch.pub.der", "pubkey", "0c", "Retired key"},
                              {"exch.der", "cert", "0c", "Certificate for Retired"},
                              {"root.der", "cert", "0b", "Lone Root"},
                              {"sub.der", "cert", "0b", "Lone Sub"}};
    // Deletes by type and label together, since the private and the public key of the retired pair
    // have the same label. The logout and reload then make the library forget the deleted objects.
    auto removeAll = [&] {
        for (const Object &o : objects)
            softhsm::Pkcs11Tool(QStringLiteral("beta"),
                                {QStringLiteral("--login"), QStringLiteral("--pin"), QStringLiteral("1234"),
                                 QStringLiteral("-b"), QStringLiteral("-y"), QLatin1String(o.type),
                                 QStringLiteral("-a"), QLatin1String(o.label)});
        token_logout(key);
        token_reload_all_objects(key);
    };
    for (const Object &o : objects)
        ASSERT_EQ(softhsm::Pkcs11Tool(QStringLiteral("beta"),
                                      {QStringLiteral("--login"), QStringLiteral("--pin"),
                                       QStringLiteral("1234"), QStringLiteral("-w"), softhsm::Pki(o.file),
                                       QStringLiteral("-y"), QLatin1String(o.type), QStringLiteral("-d"),
                                       QLatin1String(o.id), QStringLiteral("-a"), QLatin1String(o.label)}),
                  0)
            << o.label;
    // The destructor runs the removal when the test ends, also when an ASSERT below returns early,
    // so beta is left as it was found.
    struct Cleanup
    {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{removeAll};

    int32_t remaining = 0;
    // Without the login the private keys would stay hidden and could not be matched with their
    // certificates.
    ASSERT_EQ(token_login(key, "1234", &remaining), 0);
    const std::vector<std::string> names = Containers(key);
    // Eight added objects become four containers: three objects in one, three in another and two
    // certificates apart, beside Beta Cont. A multiset keeps duplicates, so a pair listed twice
    // would fail.
    EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
              (std::multiset<std::string>{"Beta Cont", "Certificate for Lone", "Certificate for Retired",
                                          "Lone Root", "Lone Sub"}));
    int32_t algorithm = -1, bits = -1;
    // The private key is labelled Lone key, so finding it under the certificate's name shows that
    // the shared ID tied them together.
    EXPECT_EQ(container_get_prikey(key, "Certificate for Lone", 2, &algorithm, &bits), 0);
    EXPECT_EQ(algorithm, 3);
    std::vector<uint8_t> cert(16384);
    uint32_t length = 16384;
    EXPECT_EQ(container_get_cert(key, "Certificate for Lone", 2, cert.data(), &length), 0);
    EXPECT_EQ(container_get_prikey(key, "Certificate for Retired", 1, &algorithm, &bits), 0);
    EXPECT_EQ(algorithm, 0);
}

TEST_F(VantorSoftHsm, BuffersTooSmallAndBadCallsGiveClearCodes)
{
    const int32_t key = Key("alpha");
    uint32_t length = 10;
    uint8_t small[10];
    EXPECT_EQ(container_get_cert(key, "Exchange Only", 1, small, &length), VANTOR_E_BUFFER_TOO_SMALL);
    // On a short buffer the length comes back as the size needed, so a caller can allocate and
    // call again. A null buffer asks for the same size and counts as success, as the next call
    // shows.
    EXPECT_GT(length, 500u);
    uint32_t needed = 0;
    EXPECT_EQ(container_get_cert(key, "Exchange Only", 1, nullptr, &needed), 0);
    EXPECT_EQ(needed, length);
    char names[4];
    uint32_t namesLength = sizeof names;
    EXPECT_EQ(container_load_all(key, names, &namesLength), VANTOR_E_BUFFER_TOO_SMALL);
    EXPECT_GT(namesLength, 4u);

    EXPECT_EQ(container_get_cert(key, "Exchange Only", 3, nullptr, &needed), VANTOR_E_BAD_ARGUMENT);
    // Valid indices run from 0 to count_ - 1, so with three keys index 3 is the first one refused.
    EXPECT_EQ(token_connect(static_cast<int32_t>(count_)), VANTOR_E_BAD_KEY_INDEX);
    EXPECT_EQ(token_connect(-1), VANTOR_E_BAD_KEY_INDEX);
    EXPECT_EQ(token_login(key, nullptr, nullptr), VANTOR_E_BAD_ARGUMENT);
    EXPECT_EQ(init_pkcs11(softhsm::ModulePath()), VANTOR_E_ALREADY_INITIALISED);

    // A new search renumbers the keys: nothing is connected until token_connect.
    uint32_t slotIds[32];
    uint32_t count = 32;
    ASSERT_EQ(token_find(slotIds, &count), 0);
    // The arguments are the usual ones for asking the size, so the missing connection alone causes
    // the error.
    EXPECT_EQ(container_load_all(key, nullptr, &namesLength), VANTOR_E_NOT_CONNECTED);

    ASSERT_EQ(uninit_pkcs11(), 0);
    count = 32;
    EXPECT_EQ(token_find(slotIds, &count), VANTOR_E_NOT_INITIALISED);
    // A failed load must leave the library uninitialised; otherwise the next call would be refused
    // as already initialised.
    EXPECT_EQ(init_pkcs11("/nonexistent/module.so"), VANTOR_E_LOAD_MODULE);
    ASSERT_EQ(init_pkcs11(softhsm::ModulePath()), 0);
}

} // namespace
