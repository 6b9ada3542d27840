// A Firefox profile that was open while the user's database changed follows that database once
// Firefox quits: both ways, only its own entries, and the waiting is kept in the record.
#include "ProfileFollow.h"
#include "FakeFirefox.h"
#include "NssDbTool.h"
#include "RegistrationRecord.h"
#include "TempNssDbTest.h"
#include "TestCerts.h"
#include "UserCertStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <unistd.h>

using namespace certstore;
using testcerts::Der;
using testcerts::Intermediate;
using testcerts::KeyAlg;
using testcerts::Root;
using testcerts::Usage;

namespace {

constexpr const char *kProvider = "Token CSP";
constexpr const char *kLibrary = "/opt/provider/libprovider-pkcs11.so";

std::string readText(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

class ProfileFollowTest : public TempNssDbTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TempNssDbTest::SetUp());
        profile = base + "/profile";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(profile)));
    }

    StoreOptions recordOptions() const { return {db, rec}; }
    UserCertStore userStore() const { return UserCertStore({db, rec}); }
    UserCertStore profileStore() const { return UserCertStore({profile, rec}); }
    PendingProfile pending(const std::string &library = kLibrary) const
    {
        return {profile, db, kProvider, library};
    }
    // The rules of a monitor configured for kProvider and kLibrary whose profile lists name
    // `listed`.
    PendingWorkRules rules(std::vector<std::string> listed = {}) const
    {
        if (listed.empty())
            listed = {profile};
        return {listed, db, kProvider, kLibrary};
    }
    std::vector<PendingProfile> waiting() const
    {
        std::vector<PendingProfile> out;
        EXPECT_EQ(PendingProfiles(out, recordOptions()), StoreOk);
        return out;
    }
    std::vector<RegistrationEntry> profileEntries() const
    {
        std::vector<RegistrationEntry> out;
        EXPECT_EQ(profileStore().registrations(out), StoreOk);
        return out;
    }
    bool profileHolds(const Der &der) const { return profileStore().holds(der.data(), der.size()); }

    std::string profile;
};

TEST_F(ProfileFollowTest, AnOpenProfileFollowsOnceFirefoxQuitsBothWays)
{
    const Der mine = Intermediate().issue("Key User", KeyAlg::Rsa, Usage::Signature);
    const Der other = Intermediate().issue("Other Provider User", KeyAlg::Rsa, Usage::Signature);
    const Der own = Intermediate().issue("Imported By Hand", KeyAlg::Rsa, Usage::Exchange);
    ASSERT_EQ(userStore().add(StoreName::Root, Root().der().data(), Root().der().size()), StoreOk);
    ASSERT_EQ(userStore().add(StoreName::Ca, Intermediate().der().data(), Intermediate().der().size()),
              StoreOk);
    ASSERT_EQ(userStore().add(StoreName::My, mine.data(), mine.size(), {"c1", kProvider, 2}), StoreOk);
    ASSERT_EQ(userStore().add(StoreName::My, other.data(), other.size(), {"c9", "Other CSP", 1}), StoreOk);
    // The person's own certificate in the profile.
    ASSERT_TRUE(nsstool::CreateEmptyDb(profile));
    const std::string ownPath = base + "/own.der";
    ASSERT_TRUE(testcerts::WriteFile(ownPath, own));
    ASSERT_TRUE(nsstool::Import(profile, "Imported By Hand", ownPath, ",,"));
    // The user's database loads the provider's module with the key's slot public, and the profile
    // holds a copy of the key's certificate that an earlier version registered there.
    ASSERT_EQ(userStore().ensureModule(kProvider, kLibrary, nullptr, {5}), StoreOk);
    ASSERT_EQ(profileStore().add(StoreName::My, mine.data(), mine.size(), {"c1", kProvider, 2}), StoreOk);

    auto firefox = std::make_unique<FakeFirefox>(profile);
    ASSERT_TRUE(firefox->running());
    const std::string before = nsstool::RawListing(profile);
    ASSERT_EQ(AddPendingProfile(pending(), recordOptions()), StoreOk);
    // Recorded once, and a removal's mark (no library) keeps the module library.
    ASSERT_EQ(AddPendingProfile(pending(""), recordOptions()), StoreOk);
    EXPECT_EQ(waiting(), std::vector<PendingProfile>{pending()});

    std::string reason;
    EXPECT_EQ(FollowPendingProfile(pending(), rules(), &reason, recordOptions()), FollowOutcome::InUse);
    EXPECT_EQ(nsstool::RawListing(profile), before) << "written while Firefox held it";
    EXPECT_EQ(waiting().size(), 1u);

    firefox->quit();
    ASSERT_EQ(FollowPendingProfile(pending(), rules(), &reason, recordOptions()), FollowOutcome::Done)
        << reason;
    EXPECT_TRUE(waiting().empty());
    // The authorities are copied; the key's own certificate is not (the earlier copy is gone): it
    // reaches the profile through the module entry, which marks the same slot public.
    EXPECT_FALSE(profileHolds(mine));
    EXPECT_TRUE(profileHolds(Root().der()));
    EXPECT_TRUE(profileHolds(Intermediate().der()));
    EXPECT_FALSE(profileHolds(other)) << "another provider's certificate";
    EXPECT_TRUE(profileHolds(own));
    EXPECT_EQ(nsstool::Listing(profile)["Test Root CA"], std::vector<std::string>{"CT,C,C"});
    const std::string modules = readText(profile + "/pkcs11.txt");
    EXPECT_NE(modules.find(std::string("library=") + kLibrary), std::string::npos) << modules;
    EXPECT_NE(modules.find("slotParams={0x5=[slotFlags=PublicCerts]}"), std::string::npos) << modules;
    const std::vector<RegistrationEntry> entries = profileEntries();
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_TRUE(
        std::none_of(entries.begin(), entries.end(), [](const auto &e) { return e.store == StoreName::My; }));

    // The key is pulled while Firefox runs again: the user's database loses its entries.
    firefox = std::make_unique<FakeFirefox>(profile);
    ASSERT_TRUE(firefox->running());
    RemovalSummary summary;
    ASSERT_EQ(userStore().removeProvider(kProvider, &summary), StoreOk);
    ASSERT_EQ(userStore().removeProvider("Other CSP", &summary), StoreOk);
    ASSERT_EQ(AddPendingProfile(pending(""), recordOptions()), StoreOk);
    EXPECT_EQ(FollowPendingProfile(pending(), rules(), nullptr, recordOptions()), FollowOutcome::InUse);
    EXPECT_TRUE(profileHolds(Root().der()));
    firefox->quit();
    ASSERT_EQ(FollowPendingProfile(pending(), rules(), &reason, recordOptions()), FollowOutcome::Done)
        << reason;
    EXPECT_FALSE(profileHolds(mine));
    EXPECT_FALSE(profileHolds(Root().der()));
    EXPECT_FALSE(profileHolds(Intermediate().der()));
    EXPECT_TRUE(profileHolds(own)) << "the person's own certificate was removed";
    for (const RegistrationEntry &e : profileEntries())
        ADD_FAILURE() << "left in the record: " << RegistrationRecord::formatLine(e);
    EXPECT_TRUE(waiting().empty());
}

TEST_F(ProfileFollowTest, AProfileThatIsGoneOrBrokenIsGivenUpWithAReason)
{
    const Der mine = Intermediate().issue("Key User", KeyAlg::Rsa, Usage::Signature);
    ASSERT_EQ(userStore().add(StoreName::My, mine.data(), mine.size(), {"c1", kProvider, 2}), StoreOk);

    PendingProfile gone = pending();
    gone.profileDir = base + "/deleted-profile";
    ASSERT_EQ(AddPendingProfile(gone, recordOptions()), StoreOk);
    std::string reason;
    EXPECT_EQ(FollowPendingProfile(gone, rules({profile, gone.profileDir}), &reason, recordOptions()),
              FollowOutcome::Failed);
    EXPECT_NE(reason.find("gone"), std::string::npos) << reason;

    // A damaged database: NSS cannot open it. The file stays as it was.
    {
        QFile bad(QString::fromStdString(profile + "/cert9.db"));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write(QByteArray(4096, 'x'));
    }
    ASSERT_EQ(AddPendingProfile(pending(), recordOptions()), StoreOk);
    EXPECT_EQ(FollowPendingProfile(pending(), rules(), &reason, recordOptions()), FollowOutcome::Failed);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(readText(profile + "/cert9.db"), std::string(4096, 'x'));
    EXPECT_TRUE(waiting().empty()) << "a profile given up is not tried at every event";
}

// A PENDING line is a request any program of the user could have written into the record: it is
// carried out only for a profile a current profile list names, from the user's own database,
// for the configured provider and with its module library. Every other line is dropped with its
// reason, and nothing is written anywhere.
TEST_F(ProfileFollowTest, WaitingWorkTheRulesRefuseIsDroppedAndWritesNothing)
{
    const Der mine = Intermediate().issue("Key User", KeyAlg::Rsa, Usage::Signature);
    ASSERT_EQ(userStore().add(StoreName::My, mine.data(), mine.size(), {"c1", kProvider, 2}), StoreOk);
    // Another database with certificates of its own on record, as a source nobody asked for.
    const std::string otherDb = base + "/other-db";
    ASSERT_EQ(
        UserCertStore({otherDb, rec}).add(StoreName::My, mine.data(), mine.size(), {"c1", kProvider, 2}),
        StoreOk);
    // A folder that looks like a profile but that no profile list names.
    const std::string unlisted = base + "/x/db";
    for (const std::string &dir : {profile, unlisted}) {
        ASSERT_TRUE(nsstool::CreateEmptyDb(dir));
        ASSERT_TRUE(testcerts::WriteFile(dir + "/.parentlock", {}));
    }
    struct Refused
    {
        const char *name;
        PendingProfile line;
        const char *reason;
    };
    const Refused refused[] = {
        {"unlisted folder", {unlisted, db, kProvider, kLibrary}, "no profile list names it"},
        {"another library", {profile, db, kProvider, "/tmp/evil/libevil.so"}, "another module library"},
        {"another provider", {profile, db, "Other CSP", kLibrary}, "another provider"},
        {"another source", {profile, otherDb, kProvider, kLibrary}, "not the user's database"},
    };
    const std::string profileBefore = nsstool::RawListing(profile);
    const std::string unlistedBefore = nsstool::RawListing(unlisted);
    for (const Refused &r : refused) {
        ASSERT_EQ(AddPendingProfile(r.line, recordOptions()), StoreOk) << r.name;
        std::string reason;
        EXPECT_EQ(FollowPendingProfile(r.line, rules(), &reason, recordOptions()), FollowOutcome::Failed)
            << r.name;
        EXPECT_NE(reason.find(r.reason), std::string::npos) << r.name << ": " << reason;
        EXPECT_TRUE(waiting().empty()) << r.name << ": the line stays";
    }
    EXPECT_EQ(nsstool::RawListing(profile), profileBefore);
    EXPECT_EQ(nsstool::RawListing(unlisted), unlistedBefore);
    for (const std::string &dir : {profile, unlisted}) {
        const std::string modules = readText(dir + "/pkcs11.txt");
        EXPECT_EQ(modules.find("Token CSP"), std::string::npos) << dir;
        EXPECT_EQ(modules.find("evil"), std::string::npos) << dir;
    }

    // One pass drops them all with one save; a line the rules allow stays. (Written as lines of
    // the record: AddPendingProfile keeps one line per profile and provider.)
    {
        RegistrationRecord record(rec);
        ASSERT_EQ(record.lockAndLoad(), StoreOk);
        for (const Refused &r : refused)
            record.pending().push_back(r.line);
        record.pending().push_back(pending());
        ASSERT_EQ(record.save(), StoreOk);
    }
    std::vector<PendingProfile> kept;
    std::vector<DroppedPending> dropped;
    int asked = 0;
    ASSERT_EQ(TidyPendingProfiles(
                  [&] {
                      ++asked;
                      return rules();
                  },
                  MozillaProfileFiles(), kept, dropped, recordOptions()),
              StoreOk);
    EXPECT_EQ(asked, 1) << "the profile lists are read once";
    EXPECT_EQ(kept, std::vector<PendingProfile>{pending()});
    EXPECT_EQ(dropped.size(), std::size(refused));
    EXPECT_EQ(waiting(), std::vector<PendingProfile>{pending()});
    std::string reason;
    ASSERT_EQ(FollowPendingProfile(pending(), rules(), &reason, recordOptions()), FollowOutcome::Done)
        << reason;
    // The allowed work is done: the profile gets the provider's module entry, through which the
    // key's own certificate reaches it (never a copy).
    EXPECT_NE(readText(profile + "/pkcs11.txt").find(std::string("library=") + kLibrary), std::string::npos)
        << readText(profile + "/pkcs11.txt");
    EXPECT_FALSE(profileHolds(mine));
    EXPECT_EQ(nsstool::RawListing(unlisted), unlistedBefore);
}

// A profile deleted (rm -rf) while work waits for it: each deletion may wake the monitor, which
// must never create a file in the folder being removed (the removal would then fail with
// "Directory not empty"); the work is dropped once the profile lacks its own files.
TEST_F(ProfileFollowTest, AProfileRemovedWhileWorkWaitsGetsNoFileBackAndDropsItsWork)
{
    const Der mine = Intermediate().issue("Key User", KeyAlg::Rsa, Usage::Signature);
    ASSERT_EQ(userStore().add(StoreName::My, mine.data(), mine.size(), {"c1", kProvider, 2}), StoreOk);
    const std::vector<std::string> files = {".parentlock", "cert9.db", "key4.db", "pkcs11.txt", "prefs.js"};
    for (std::size_t first = 0; first < files.size(); ++first) {
        const std::string dir = base + "/removed-" + std::to_string(first);
        ASSERT_TRUE(nsstool::CreateEmptyDb(dir));
        ASSERT_TRUE(testcerts::WriteFile(dir + "/prefs.js", {}));
        {
            FakeFirefox firefox(dir);
            ASSERT_TRUE(firefox.running());
            ASSERT_EQ(AddPendingProfile({dir, db, kProvider, kLibrary}, recordOptions()), StoreOk);
            firefox.quit();
        }
        // rm -rf, starting with a different file each round, the monitor looking after each.
        std::vector<std::string> gone;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string name = files[(first + i) % files.size()];
            ASSERT_EQ(::unlink((dir + "/" + name).c_str()), 0) << name;
            gone.push_back(name);
            FollowPendingProfile({dir, db, kProvider, kLibrary}, rules({dir}), nullptr, recordOptions());
            for (const std::string &g : gone)
                EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir + "/" + g)))
                    << g << " created again after " << name << " was removed";
        }
        EXPECT_EQ(::rmdir(dir.c_str()), 0)
            << "round " << first << ": "
            << QDir(QString::fromStdString(dir))
                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                   .join(u' ')
                   .toStdString();
        EXPECT_TRUE(waiting().empty()) << "round " << first;
    }
}

// The waiting profiles are lines of the registration record that older versions keep unchanged.
TEST(PendingLines, RoundTripAndAreKeptBesideTheEntries)
{
    const PendingProfile p{"/home/u/.mozilla/firefox/a b\t%", "/home/u/.pki/nssdb", "Token\nCSP", ""};
    const std::string line = RegistrationRecord::formatPendingLine(p);
    EXPECT_EQ(line, "PENDING\t/home/u/.mozilla/firefox/a b%09%25\t/home/u/.pki/nssdb\tToken%0ACSP\t");
    EXPECT_EQ(RegistrationRecord::parsePendingLine(line), p);
    EXPECT_FALSE(RegistrationRecord::parseLine(line)) << "an older reader must not take it for an entry";
    for (const char *bad : {"PENDING\t\t/db\tp\tl", "PENDING\t/p\t/db\t\tl", "PENDING\t/p\t/db\tp",
                            "PENDING\t/p\t/db\tp\t%zz", "MY\t/p\t/db\tp\tl"})
        EXPECT_FALSE(RegistrationRecord::parsePendingLine(bad)) << bad;

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string rec = dir.path().toStdString();
    {
        RegistrationRecord record(rec);
        ASSERT_EQ(record.lockAndLoad(), StoreOk);
        record.entries().push_back({StoreName::Root, std::string(64, 'a'), "/db", "", 0, ""});
        record.pending().push_back(p);
        ASSERT_EQ(record.save(), StoreOk);
    }
    RegistrationRecord again(rec);
    ASSERT_EQ(again.lockAndLoad(), StoreOk);
    EXPECT_EQ(again.entries().size(), 1u);
    EXPECT_EQ(again.pending(), std::vector<PendingProfile>{p});
}

} // namespace
