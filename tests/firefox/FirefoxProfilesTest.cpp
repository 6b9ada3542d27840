// The profile lists of every Firefox build, read with the INI reader; Firefox's profile lock;
// the watch that tells when Firefox let go of a profile.
#include "FirefoxProfiles.h"
#include "FakeFirefox.h"
#include "ProfileLockWatcher.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A home and a configuration folder of their own, HOME and XDG_CONFIG_HOME pointing at them.
class Homes
{
public:
    // Changes the environment of the whole test process until the object is destroyed, so it must
    // outlive the calls that look up the home. With setConfigHome false the variable is removed,
    // not emptied, to reach the fallback to .config in the home.
    explicit Homes(bool setConfigHome = true)
    {
        // home and config are neighbours in tmp, so config lies outside the home folder, and the
        // space beside them serves cases that need a folder elsewhere.
        home = tmp.path() + QStringLiteral("/home");
        config = tmp.path() + QStringLiteral("/config");
        QDir().mkpath(home);
        QDir().mkpath(config);
        // Both old values have to be read before the first qputenv below replaces them.
        oldHome_ = qgetenv("HOME");
        oldConfig_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home));
        if (setConfigHome)
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    ~Homes()
    {
        // The body runs before the members are destroyed, so the environment is put back before
        // tmp removes the folders it pointed at.
        qputenv("HOME", oldHome_);
        qputenv("XDG_CONFIG_HOME", oldConfig_);
    }

    // The Firefox folders, as a user of each build has them.
    QString current() const { return config + QStringLiteral("/mozilla/firefox"); }
    QString older() const { return home + QStringLiteral("/.mozilla/firefox"); }
    QString snap() const { return home + QStringLiteral("/snap/firefox/common/.mozilla/firefox"); }
    QString flatpak() const
    {
        return home + QStringLiteral("/.var/app/org.mozilla.firefox/.mozilla/firefox");
    }

    // Creates missing parent folders first, so a case can write a list without making its folder.
    // A failed ASSERT leaves just this helper; the calling test goes on with the failure recorded.
    static void write(const QString &path, const QByteArray &text)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    static void mkdir(const QString &path) { ASSERT_TRUE(QDir().mkpath(path)); }
    // Sets the bits after creation, so the umask of whoever runs the tests has no influence on
    // them.
    static void chmod(const QString &path, mode_t mode)
    {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
    }
    // The target is stored as written and need not exist; a relative one would count from the
    // folder that holds the link.
    static void link(const QString &target, const QString &path)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
    }
    // A folder of another user with a sub-folder (its path and the sub-folder's name): for root,
    // one made here and given to nobody; for anyone else, the root folder and a folder in it.
    static std::pair<QString, QString> otherUsersFolder(Homes &h)
    {
        if (::geteuid() == 0) {
            const QString other = h.tmp.path() + QStringLiteral("/others");
            mkdir(other + QStringLiteral("/ssl"));
            // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a
            // value.
            for (const QString &dir : {other, other + QStringLiteral("/ssl")})
                EXPECT_EQ(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
            return {other, QStringLiteral("ssl")};
        }
        // Links are left out because a link in the root folder would be resolved to some other
        // place, and the case is about the folder itself.
        const QStringList inRoot =
            QDir(QStringLiteral("/")).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
        return {QStringLiteral("/"), inRoot.value(0)};
    }
    // A profiles.ini with one relative profile, and its folder.
    static void relativeProfile(const QString &firefox, const QString &name)
    {
        write(
            firefox + QStringLiteral("/profiles.ini"),
            "[General]\nStartWithLastProfile=1\nVersion=2\n\n[Profile0]\nName=default\nIsRelative=1\nPath=" +
                name.toUtf8() + "\nDefault=1\n");
        // The list alone is not enough: a listed profile without its folder is reported as
        // skipped, as gone.default shows below.
        mkdir(firefox + QLatin1Char('/') + name);
    }

    QTemporaryDir tmp;
    QString home;
    QString config;

private:
    QByteArray oldHome_;
    QByteArray oldConfig_;
};

// One row of the scan table. setUp builds the folders in a fresh Homes; the scan must then return
// exactly dirs, in that order, and one skipped line for each text in skipped.
struct ScanCase
{
    const char *name;
    std::function<void(Homes &)> setUp;
    std::vector<QString> dirs;      // expected profile folders, below the case's folder
    std::vector<QString> skipped;   // a text each skipped line must contain, in order
    bool configHome = true;         // XDG_CONFIG_HOME set
    bool needsUnprivileged = false; // permissions mean nothing to root
};

// Holds nothing but the parameter: Homes cannot be a member here without knowing configHome, so
// the test body makes it.
class ScanTable : public ::testing::TestWithParam<ScanCase>
{
};

TEST_P(ScanTable, FindsEachUsableProfileOnceAndSaysWhatItLeavesOut)
{
    const ScanCase &c = GetParam();
    if (c.needsUnprivileged && ::geteuid() == 0)
        GTEST_SKIP() << "folder permissions do not bind root";
    Homes homes(c.configHome);
    ASSERT_TRUE(homes.tmp.isValid());
    // An ASSERT that fails inside setUp ends just that function, so the scan still runs and its
    // comparisons may fail as well.
    c.setUp(homes);
    const certstore::FirefoxProfileScan scan = certstore::ScanFirefoxProfiles();

    std::vector<QString> dirs;
    for (const std::string &d : scan.dirs)
        dirs.push_back(QFile::decodeName(d.c_str()).mid(homes.tmp.path().size() + 1));
    EXPECT_EQ(dirs, c.dirs);
    // The full list of skipped lines goes into the failure message, since a wrong count alone
    // would not tell which line is missing or extra.
    std::string all;
    for (const std::string &s : scan.skipped)
        all += s + "\n";
    // ASSERT, because the loop below indexes both lists with the same i.
    ASSERT_EQ(scan.skipped.size(), c.skipped.size()) << all;
    for (std::size_t i = 0; i < c.skipped.size(); ++i)
        EXPECT_NE(scan.skipped[i].find(c.skipped[i].toStdString()), std::string::npos) << all;
}

const ScanCase kScanCases[] = {
    {"CurrentFirefoxUnderTheConfigurationFolder",
     [](Homes &h) { Homes::relativeProfile(h.current(), QStringLiteral("ab12.default-release")); },
     {QStringLiteral("config/mozilla/firefox/ab12.default-release")},
     {}},
    {"CurrentFirefoxUnderDotConfigWithoutXdgConfigHome",
     [](Homes &h) {
         // The final false of this row leaves XDG_CONFIG_HOME unset, so the same mozilla/firefox
         // folder must be found under .config in the home.
         Homes::relativeProfile(h.home + QStringLiteral("/.config/mozilla/firefox"),
                                QStringLiteral("p.default"));
     },
     {QStringLiteral("home/.config/mozilla/firefox/p.default")},
     {},
     false},
    {"OlderSnapAndFlatpakFirefoxInThatOrder",
     [](Homes &h) {
         // Created in the reverse of the expected order, so a result that followed creation would
         // fail.
         Homes::relativeProfile(h.flatpak(), QStringLiteral("f.default"));
         Homes::relativeProfile(h.snap(), QStringLiteral("s.default"));
         Homes::relativeProfile(h.older(), QStringLiteral("o.default"));
         Homes::relativeProfile(h.current(), QStringLiteral("c.default"));
     },
     {QStringLiteral("config/mozilla/firefox/c.default"), QStringLiteral("home/.mozilla/firefox/o.default"),
      QStringLiteral("home/snap/firefox/common/.mozilla/firefox/s.default"),
      QStringLiteral("home/.var/app/org.mozilla.firefox/.mozilla/firefox/f.default")},
     {}},
    {"AbsolutePathsAndLowerCaseNames",
     [](Homes &h) {
         // The space in the name shows that a path runs to the end of its line and is not cut at a
         // blank.
         Homes::mkdir(h.home + QStringLiteral("/work profile"));
         // Section and key names are lower case here, so matching them must ignore case, while the
         // path itself keeps its spelling.
         Homes::write(h.older() + QStringLiteral("/profiles.ini"),
                      "[profile1]\nname=work\nisrelative=0\npath=" + h.home.toUtf8() + "/work profile\n");
     },
     {QStringLiteral("home/work profile")},
     {}},
    {"TheSameProfileListedTwiceIsUsedOnce",
     [](Homes &h) {
         // One folder under three spellings: relative, absolute with a trailing slash, and through
         // ./sub/.. although no folder sub is made. A plain lookup of the third would fail at sub,
         // so the path has to be tidied before it is looked up.
         Homes::mkdir(h.current() + QStringLiteral("/x.default"));
         const QByteArray absolute = h.current().toUtf8() + "/x.default";
         Homes::write(h.current() + QStringLiteral("/profiles.ini"),
                      "[Profile0]\nIsRelative=1\nPath=x.default\n[Profile1]\nIsRelative=0\nPath=" + absolute +
                          "/\n[Profile2]\nIsRelative=1\nPath=./sub/../x.default\n"
                          "[InstallE7CF176E110C211B]\nDefault=x.default\nLocked=1\n");
         // The installation lists name the same profile again, in both of the files that can hold
         // such defaults.
         Homes::write(h.current() + QStringLiteral("/installs.ini"),
                      "[E7CF176E110C211B]\nDefault=x.default\n");
         // Another Firefox build's list naming it by its absolute path.
         Homes::write(h.older() + QStringLiteral("/profiles.ini"),
                      "[Profile0]\nIsRelative=0\nPath=" + absolute + "\n");
     },
     {QStringLiteral("config/mozilla/firefox/x.default")},
     {}},
    {"InstallationDefaultsNotInTheProfileSections",
     [](Homes &h) {
         // No [Profile] section exists here. a.default is named by an Install section of
         // profiles.ini and b.default-esr by installs.ini, where the section is the bare
         // identifier without the word Install.
         Homes::mkdir(h.current() + QStringLiteral("/a.default"));
         Homes::mkdir(h.current() + QStringLiteral("/b.default-esr"));
         Homes::write(h.current() + QStringLiteral("/profiles.ini"),
                      "[Install4F96D1932A9F858E]\nDefault=a.default\nLocked=1\n[General]\nVersion=2\n");
         Homes::write(h.current() + QStringLiteral("/installs.ini"),
                      "[3B6D9C2A3A8B1F21]\nDefault=b.default-esr\nLocked=1\n");
     },
     {QStringLiteral("config/mozilla/firefox/a.default"),
      QStringLiteral("config/mozilla/firefox/b.default-esr")},
     {}},
    {"ABrokenListIsSkippedAndTheOtherBuildsStillCount",
     [](Homes &h) {
         static const char broken[] = "[Profile0]\nIsRelative=1\nPath=c\xff\xfe\x00\x01.default\n";
         // The text contains a zero byte, so its length is passed explicitly; a conversion from a
         // C string would stop there. The - 1 drops the terminating zero.
         Homes::write(h.current() + QStringLiteral("/profiles.ini"), QByteArray(broken, sizeof broken - 1));
         // Exists so that a reader which merely dropped the odd bytes would find c.default and
         // fail the case.
         Homes::mkdir(h.current() + QStringLiteral("/c.default"));
         Homes::relativeProfile(h.older(), QStringLiteral("o.default"));
     },
     {QStringLiteral("home/.mozilla/firefox/o.default")},
     {QStringLiteral("not a text file")}},
    {"AHugeListIsSkipped",
     [](Homes &h) {
         QByteArray text = "[Profile0]\nIsRelative=1\nPath=h.default\n";
         // The list starts with a valid profile and its folder is made too; the padding is one
         // long INI comment. So size is the sole reason to refuse it: 2 MiB against a limit of 1
         // MiB.
         text += QByteArray(2 * 1024 * 1024, ';');
         Homes::write(h.current() + QStringLiteral("/profiles.ini"), text);
         Homes::mkdir(h.current() + QStringLiteral("/h.default"));
     },
     {},
     {QStringLiteral("larger than 1 MiB")}},
    {"PathsOutsideTheHomeFolderAreSkipped",
     [](Homes &h) {
         Homes::mkdir(h.tmp.path() + QStringLiteral("/elsewhere"));
         // Open to everyone, because a folder outside the home that belongs to the user and is
         // closed to others would be accepted.
         Homes::chmod(h.tmp.path() + QStringLiteral("/elsewhere"), 0777);
         Homes::mkdir(h.older() + QStringLiteral("/ok.default"));
         // Profile1 climbs out by a relative path: from home/.mozilla/firefox three steps up lead
         // to the temporary folder, and then into elsewhere. The good profile comes last to show
         // that the refused ones do not end the reading.
         Homes::write(h.older() + QStringLiteral("/profiles.ini"),
                      "[Profile0]\nIsRelative=0\nPath=" + h.tmp.path().toUtf8() +
                          "/elsewhere\n[Profile1]\nIsRelative=1\nPath=../../../elsewhere\n"
                          "[Profile2]\nIsRelative=0\nPath=/etc\n[Profile3]\nIsRelative=1\nPath=ok.default\n");
     },
     {QStringLiteral("home/.mozilla/firefox/ok.default")},
     {QStringLiteral("outside the home folder"), QStringLiteral("outside the home folder"),
      QStringLiteral("outside the home folder")}},
    // Every component is resolved before deciding: a link on the way decides by the folder it
    // leads to ($HOME/inner/etclink/ssl with etclink naming a system folder is not in the home).
    {"LinksOnTheWayAreResolvedAndTheRealFolderJudged",
     [](Homes &h) {
         // sub has to exist in the foreign folder, or the case would end with a missing folder
         // instead of a wrong owner.
         const auto [other, sub] = Homes::otherUsersFolder(h);
         Homes::mkdir(h.home + QStringLiteral("/inner"));
         Homes::link(other, h.home + QStringLiteral("/inner/etclink"));
         // A folder of the user's own outside the home that others may write.
         Homes::mkdir(h.tmp.path() + QStringLiteral("/outside/prof"));
         Homes::chmod(h.tmp.path() + QStringLiteral("/outside"), 0700);
         // 0757 lets others write but not the group, so the bit for others is what decides. The
         // 0700 on the parent shows that a closed folder above does not make up for it.
         Homes::chmod(h.tmp.path() + QStringLiteral("/outside/prof"), 0757);
         Homes::link(h.tmp.path() + QStringLiteral("/outside"), h.home + QStringLiteral("/outlink"));
         // A link inside the home to another folder of the home.
         Homes::mkdir(h.home + QStringLiteral("/profiles/p"));
         Homes::link(h.home + QStringLiteral("/profiles"), h.home + QStringLiteral("/inner/homelink"));
         // The third path goes from home/.mozilla/firefox two steps up to the home, then through
         // homelink, and must come out as home/profiles/p.
         Homes::write(h.older() + QStringLiteral("/profiles.ini"),
                      "[Profile0]\nIsRelative=0\nPath=" + h.home.toUtf8() + "/inner/etclink/" + sub.toUtf8() +
                          "\n[Profile1]\nIsRelative=0\nPath=" + h.home.toUtf8() +
                          "/outlink/prof\n[Profile2]\nIsRelative=1\nPath=../../inner/homelink/p\n");
     },
     {QStringLiteral("home/profiles/p")},
     {QStringLiteral("owned by another user"), QStringLiteral("writable by others: ")}},
    // Firefox's profile manager lets a user keep a profile anywhere: outside the home, a folder of
    // the user's own that nobody else can change counts, by its real path.
    {"AUsersOwnFolderOutsideTheHomeIsUsedByItsRealPath",
     [](Homes &h) {
         Homes::mkdir(h.tmp.path() + QStringLiteral("/disk/profiles/work"));
         // The folders on the way get fixed modes as well, since a loose umask could leave one of
         // them writable by the group and change the verdict.
         Homes::chmod(h.tmp.path() + QStringLiteral("/disk"), 0755);
         Homes::chmod(h.tmp.path() + QStringLiteral("/disk/profiles"), 0755);
         Homes::chmod(h.tmp.path() + QStringLiteral("/disk/profiles/work"), 0700);
         Homes::link(h.tmp.path() + QStringLiteral("/disk"), h.home + QStringLiteral("/disklink"));
         // The same folder is listed through the link and directly; both resolve to one real path,
         // so it is expected once.
         Homes::write(h.current() + QStringLiteral("/profiles.ini"),
                      "[Profile0]\nIsRelative=0\nPath=" + h.home.toUtf8() +
                          "/disklink/profiles/work\n[Profile1]\nIsRelative=0\nPath=" + h.tmp.path().toUtf8() +
                          "/disk/profiles/work\n");
     },
     {QStringLiteral("disk/profiles/work")},
     {},
     true,
     true},
    {"ALinkAFifoAFileAMissingFolderAndAnUnsafeNameAreSkipped",
     [](Homes &h) {
         const QString ff = h.older();
         Homes::mkdir(ff + QStringLiteral("/real.default"));
         // A proper folder inside the home, so link.default is refused for being a link itself.
         // Links further up the path are followed, as the cases above show.
         Homes::mkdir(h.home + QStringLiteral("/target"));
         ASSERT_EQ(::symlink(QFile::encodeName(h.home + QStringLiteral("/target")).constData(),
                             QFile::encodeName(ff + QStringLiteral("/link.default")).constData()),
                   0);
         // A plain open of a FIFO for reading waits until a writer comes, so the scan must learn
         // the type without opening it that way.
         ASSERT_EQ(::mkfifo(QFile::encodeName(ff + QStringLiteral("/fifo.default")).constData(), 0600), 0);
         Homes::write(ff + QStringLiteral("/file.default"), "x");
         // The folder does exist; its name with the quote is the one thing wrong with it.
         Homes::mkdir(ff + QStringLiteral("/it's.default"));
         // The skipped texts are expected in the order of these sections. Profile5 has no Path and
         // Profile6 a relative one without IsRelative, so neither gets as far as a folder check;
         // the usable profile stands last.
         Homes::write(
             ff + QStringLiteral("/profiles.ini"),
             "[Profile0]\nIsRelative=1\nPath=link.default\n[Profile1]\nIsRelative=1\nPath=fifo.default\n"
             "[Profile2]\nIsRelative=1\nPath=file.default\n[Profile3]\nIsRelative=1\nPath=gone.default\n"
             "[Profile4]\nIsRelative=1\nPath=it's.default\n[Profile5]\nName=no path\n"
             "[Profile6]\nPath=rel.default\n[Profile7]\nIsRelative=1\nPath=real.default\n");
     },
     {QStringLiteral("home/.mozilla/firefox/real.default")},
     {QStringLiteral("a symbolic link"), QStringLiteral("a FIFO"), QStringLiteral("not a folder"),
      QStringLiteral("no such folder"), QStringLiteral("quote, backslash"), QStringLiteral("no Path"),
      QStringLiteral("relative Path without IsRelative=1")}},
    {"AnUnreadableProfileIsSkipped",
     [](Homes &h) {
         Homes::relativeProfile(h.older(), QStringLiteral("closed.default"));
         // Mode 0 shuts out the owner too, but not root, hence the last true of this row.
         ASSERT_EQ(::chmod(QFile::encodeName(h.older() + QStringLiteral("/closed.default")).constData(), 0),
                   0);
     },
     {},
     {QStringLiteral("cannot be read and written")},
     true,
     true},
    {"ThunderbirdFromDebianSnapAndFlatpakAfterFirefox",
     [](Homes &h) {
         // Again created in reverse: the Firefox profile is made last and must come first,
         // followed by the Debian, snap and flatpak folders of Thunderbird.
         Homes::relativeProfile(h.home + QStringLiteral("/.var/app/org.mozilla.Thunderbird/.thunderbird"),
                                QStringLiteral("tf.default"));
         Homes::relativeProfile(h.home + QStringLiteral("/snap/thunderbird/common/.thunderbird"),
                                QStringLiteral("ts.default"));
         Homes::relativeProfile(h.home + QStringLiteral("/.thunderbird"), QStringLiteral("t.default-esr"));
         Homes::relativeProfile(h.older(), QStringLiteral("o.default"));
     },
     {QStringLiteral("home/.mozilla/firefox/o.default"), QStringLiteral("home/.thunderbird/t.default-esr"),
      QStringLiteral("home/snap/thunderbird/common/.thunderbird/ts.default"),
      QStringLiteral("home/.var/app/org.mozilla.Thunderbird/.thunderbird/tf.default")},
     {}},
    {"ThunderbirdProfilesFollowTheSameRules",
     [](Homes &h) {
         const QString tb = h.home + QStringLiteral("/.thunderbird");
         Homes::mkdir(tb + QStringLiteral("/good.default"));
         ASSERT_EQ(::mkfifo(QFile::encodeName(tb + QStringLiteral("/fifo.default")).constData(), 0600), 0);
         Homes::write(tb + QStringLiteral("/profiles.ini"),
                      "[Profile0]\nIsRelative=1\nPath=fifo.default\n[Profile1]\nIsRelative=0\nPath=/tmp\n"
                      "[Profile2]\nIsRelative=1\nPath=good.default\n");
         // The oversized list belongs to the snap build, which is read after .thunderbird in the
         // home, so its message is the last of the three.
         QByteArray huge = "[Profile0]\nIsRelative=1\nPath=x.default\n";
         huge += QByteArray(2 * 1024 * 1024, ';');
         Homes::write(h.home + QStringLiteral("/snap/thunderbird/common/.thunderbird/profiles.ini"), huge);
     },
     {QStringLiteral("home/.thunderbird/good.default")},
     {QStringLiteral("a FIFO"), QStringLiteral("outside the home folder"),
      QStringLiteral("larger than 1 MiB")}},
    {"NoFirefoxAtAll", [](Homes &) {}, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Lists, ScanTable, ::testing::ValuesIn(kScanCases),
                         [](const ::testing::TestParamInfo<ScanCase> &info) {
                             // The row's name becomes part of the test name, for which GoogleTest
                             // requires unique names of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// None of these folders is created here, so the function must list the places to look in and not
// what exists. The scan relies on this order for its results.
TEST(FirefoxProfileRoots, AreTheFourFirefoxBuildsThenTheThreeThunderbirdBuildsInOrder)
{
    Homes homes;
    auto at = [&](const char *folder) {
        return QFile::encodeName(homes.home + QLatin1String(folder)).toStdString();
    };
    const std::vector<std::string> expected = {QFile::encodeName(homes.current()).toStdString(),
                                               QFile::encodeName(homes.older()).toStdString(),
                                               QFile::encodeName(homes.snap()).toStdString(),
                                               QFile::encodeName(homes.flatpak()).toStdString(),
                                               at("/.thunderbird"),
                                               at("/snap/thunderbird/common/.thunderbird"),
                                               at("/.var/app/org.mozilla.Thunderbird/.thunderbird")};
    EXPECT_EQ(certstore::FirefoxProfileRoots(), expected);
}

// The databases of snap and flatpak Chromium, where they exist, with the profiles' rules.
TEST(OtherNssDatabases, SnapAndFlatpakChromiumWhereTheyExist)
{
    Homes homes;
    const QString snap = homes.home + QStringLiteral("/snap/chromium/current/.pki/nssdb");
    const QString flatpak = homes.home + QStringLiteral("/.var/app/org.chromium.Chromium/.pki/nssdb");
    // A browser that is not installed is no problem to report: a missing database appears neither
    // in dirs nor in skipped.
    EXPECT_TRUE(certstore::ScanOtherNssDatabases().dirs.empty());
    EXPECT_TRUE(certstore::ScanOtherNssDatabases().skipped.empty());

    // snap's "current" is a link to the revision in use: the database is found through it and
    // used by its real folder, as every profile is.
    Homes::mkdir(homes.home + QStringLiteral("/snap/chromium/2345/.pki/nssdb"));
    // The target is relative and counts from the folder holding the link, so current leads to
    // snap/chromium/2345.
    ASSERT_EQ(::symlink("2345",
                        QFile::encodeName(homes.home + QStringLiteral("/snap/chromium/current")).constData()),
              0);
    Homes::mkdir(flatpak);
    auto scan = certstore::ScanOtherNssDatabases();
    const QString snapReal = homes.home + QStringLiteral("/snap/chromium/2345/.pki/nssdb");
    EXPECT_EQ(scan.dirs, (std::vector<std::string>{QFile::encodeName(snapReal).toStdString(),
                                                   QFile::encodeName(flatpak).toStdString()}));

    // A database folder that is a link or a FIFO is left out and said.
    ASSERT_TRUE(QDir(flatpak).removeRecursively());
    ASSERT_EQ(::mkfifo(QFile::encodeName(flatpak).constData(), 0600), 0);
    // The real folder has to go first, because symlink fails when the name is taken.
    ASSERT_TRUE(QDir(homes.home + QStringLiteral("/snap/chromium/2345/.pki/nssdb")).removeRecursively());
    // The link leads to the home, a usable folder, so being a link in the last place is what rules
    // it out; current further up is still followed.
    ASSERT_EQ(
        ::symlink(
            QFile::encodeName(homes.home).constData(),
            QFile::encodeName(homes.home + QStringLiteral("/snap/chromium/2345/.pki/nssdb")).constData()),
        0);
    scan = certstore::ScanOtherNssDatabases();
    EXPECT_TRUE(scan.dirs.empty());
    // ASSERT, because the next lines read both entries. The order is again snap, then flatpak.
    ASSERT_EQ(scan.skipped.size(), 2u);
    EXPECT_NE(scan.skipped[0].find("a symbolic link"), std::string::npos) << scan.skipped[0];
    EXPECT_NE(scan.skipped[1].find("a FIFO"), std::string::npos) << scan.skipped[1];
}

// A running Firefox's lock keeps the profile out of reach; once it quits the profile can be held,
// and while this process holds it the profile counts as in use (for Firefox too).
TEST(FirefoxProfileLock, HeldOnlyWhenFirefoxLetGo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string profile = QFile::encodeName(dir.path()).toStdString();
    {
        // The lock must be held by another process: fcntl locks do not conflict within one
        // process, so a lock taken here would prove nothing.
        FakeFirefox firefox(profile);
        ASSERT_TRUE(firefox.running());
        EXPECT_TRUE(certstore::FirefoxProfileInUse(profile));
        EXPECT_FALSE(certstore::FirefoxProfileHold(profile).held());
        firefox.quit();
    }
    // Quitting leaves the .parentlock file behind, so its presence alone must not count as in use.
    EXPECT_FALSE(certstore::FirefoxProfileInUse(profile));
    certstore::FirefoxProfileHold hold(profile);
    ASSERT_TRUE(hold.held());
    EXPECT_TRUE(certstore::FirefoxProfileInUse(profile));
    // A process loses its fcntl locks on a file as soon as it closes any descriptor of it. A
    // second look by the holder is therefore the delicate case: it must fail and still leave the
    // first hold intact, which the late Firefox then puts to the test.
    EXPECT_FALSE(certstore::FirefoxProfileHold(profile).held());
    // A Firefox starting now cannot lock the profile.
    FakeFirefox late(profile);
    EXPECT_FALSE(late.running());
    late.quit();
    // Assigning an empty hold gives up the one held so far; the next line checks that nothing of
    // it remains.
    hold = certstore::FirefoxProfileHold();
    EXPECT_FALSE(certstore::FirefoxProfileInUse(profile));
}

TEST(ProfileLockWatcher, SignalsWhenFirefoxQuitsAndNotForItsOtherFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string profile = QFile::encodeName(dir.path()).toStdString();
    FakeFirefox firefox(profile);
    ASSERT_TRUE(firefox.running());

    certstore::ProfileLockWatcher watcher;
    EXPECT_TRUE(watcher.folders().empty());
    // The second folder does not exist and must be dropped silently, so folders() returns just
    // what is really watched.
    watcher.setFolders({profile, "/nonexistent/profile"});
    EXPECT_EQ(watcher.folders(), std::vector<std::string>{profile});
    // Connected before anything happens in the folder, so that an early signal would be counted
    // too.
    QSignalSpy spy(&watcher, &certstore::ProfileLockWatcher::lockMayBeReleased);

    // Firefox writing its own files, and a look at the lock, say nothing.
    Homes::write(dir.path() + QStringLiteral("/prefs.js"), "user_pref(\"a\", 1);\n");
    EXPECT_TRUE(certstore::FirefoxProfileInUse(profile));
    // A failed attempt to hold touches the lock as well, and the watcher must not take this
    // process letting go of it for Firefox quitting.
    EXPECT_FALSE(certstore::FirefoxProfileHold(profile).held());
    // Lets notices that are already waiting reach the watcher; without it a count of 0 could just
    // mean that the event loop had not run.
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);

    firefox.quit();
    // Runs the event loop until the signal comes, for at most 10 seconds, so a slow machine does
    // not fail the test and a fast one does not wait.
    EXPECT_TRUE(spy.wait(10000));
    // The signal says no more than that the lock may be free, so the lock itself is asked, as a
    // user of the watcher has to do.
    EXPECT_FALSE(certstore::FirefoxProfileInUse(profile));

    // An empty list ends the watch instead of leaving the old folders in place.
    watcher.setFolders({});
    EXPECT_TRUE(watcher.folders().empty());
}

} // namespace
