// Language catalogue, language files, the start of both programs and the provider language.
#include "AppFolder.h"
#include "IniFile.h"
#include "LanguageInfoAPI.h"
#include "Registry.h"
#include "TestFiles.h"
#include "common/texts/InterfaceTexts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The interface texts are shared by the whole process, not held by the fixture. They are reset
// before and after each test, so that a loaded file cannot change the outcome of a test that runs
// later.
class Texts : public ::testing::Test
{
protected:
    void SetUp() override { ResetTexts(); }
    void TearDown() override { ResetTexts(); }
    QTemporaryDir dir;
};

TEST(Catalogue, ThreeSectionsInFileOrderAndChoice)
{
    QTemporaryDir dir;
    // The key is spelled LnaguageName, and the reader looks for it in that spelling: the name
    // expected below comes from it. The [English] section has only an identifier, so the reader
    // must also cope with missing keys between two fuller sections.
    writeFile(dir.filePath("c.ini"),
              "[Chinese]\nLanguageID=2052\nLnaguageName=中文\nLanguageFile=ZH.lng\n"
              "LanguageCSP=2052\n[English]\nLanguageID=1033\n"
              "[German]\nLanguageID=1031\nLnaguageName=Deutsch\nLanguageFile=DE.lng\n");
    TLanguageInfo info;
    ASSERT_EQ(ReadLanguageInfo(dir.filePath("c.ini"), info), 0);
    ASSERT_EQ(info.Count, 3);
    EXPECT_EQ(info.LanguageName[0], QString::fromUtf8("中文"));
    EXPECT_EQ(info.LanguageCSP[0], "2052");
    // The fields are parallel arrays indexed by the section's place in the file, so index 2 is
    // [German].
    EXPECT_EQ(info.LanguageFile[2], "DE.lng");
    // The answer is an index into those arrays, not an identifier: 1031 stands in the third
    // section and gives 2. An identifier found nowhere gives -1.
    EXPECT_EQ(ChooseStartLanguage(info, 1031), 2);
    EXPECT_EQ(ChooseStartLanguage(info, 2052), 0);
    EXPECT_EQ(ChooseStartLanguage(info, 0), -1);
}

TEST(Catalogue, EmptySectionGetsTheEnglishDefaults)
{
    QTemporaryDir dir;
    // The section name takes no part in the result: the language's name is read from a key, and
    // here falls back to English.
    writeFile(dir.filePath("c.ini"), "[Any name]\n");
    TLanguageInfo info;
    ASSERT_EQ(ReadLanguageInfo(dir.filePath("c.ini"), info), 0);
    ASSERT_EQ(info.Count, 1);
    EXPECT_EQ(info.LanguageID[0], "1033");
    EXPECT_EQ(info.LanguageName[0], "English");
    EXPECT_EQ(info.LanguageFile[0], "EN_1033.lng");
    // The provider language has no English default: it stays empty when the key is missing.
    EXPECT_EQ(info.LanguageCSP[0], "");
}

TEST(Catalogue, MissingOrUnreadableFileHasNoLanguage)
{
    QTemporaryDir dir;
    TLanguageInfo info;
    // Starts from a wrong count, so the test shows that the reader sets it to 0 and does not just
    // leave it alone. The same is done again before the second read.
    info.Count = 5;
    EXPECT_EQ(ReadLanguageInfo(dir.filePath("none.ini"), info), 0);
    EXPECT_EQ(info.Count, 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("dir.ini"));
    info.Count = 5;
    // A missing catalogue counts as success with no languages, while one that cannot be read
    // returns 1. Both leave the count at 0, so going through the entries stays within bounds
    // either way.
    EXPECT_EQ(ReadLanguageInfo(dir.filePath("dir.ini"), info), 1);
    EXPECT_EQ(info.Count, 0);
    EXPECT_EQ(ChooseStartLanguage(info, 1033), -1);
}

TEST(Catalogue, MoreThan129SectionsKeepsTheFirst129)
{
    QTemporaryDir dir;
    QByteArray text;
    // Writes the identifiers 5000 to 5139. The first 129 sections take the indexes 0 to 128, so
    // the last one kept is 5128, and 5129 must not be found.
    for (int i = 0; i < 140; ++i)
        text += "[L" + QByteArray::number(i) + "]\nLanguageID=" + QByteArray::number(5000 + i) + "\n";
    writeFile(dir.filePath("c.ini"), text);
    TLanguageInfo info;
    ASSERT_EQ(ReadLanguageInfo(dir.filePath("c.ini"), info), 0);
    // The surplus is dropped without an error: the call above still returns 0.
    EXPECT_EQ(info.Count, 129);
    EXPECT_EQ(info.LanguageID[128], "5128");
    EXPECT_EQ(ChooseStartLanguage(info, 5128), 128);
    EXPECT_EQ(ChooseStartLanguage(info, 5129), -1);
}

// The identifier is the text as it would stand in the catalogue, the setting is the user's number,
// and the expected value is an index or -1.
struct IdCase
{
    const char *id;
    int setting;
    int expected;
};

class CatalogueId : public ::testing::TestWithParam<IdCase>
{
};

TEST_P(CatalogueId, OnlyDecimalIdentifiersMatch)
{
    TLanguageInfo info;
    info.LanguageID[0] = QString::fromUtf8(GetParam().id);
    // A fixed second entry. It shows whether the search goes on after a first entry that is no
    // number, and which entry wins when both match.
    info.LanguageID[1] = "1033";
    info.Count = 2;
    EXPECT_EQ(ChooseStartLanguage(info, GetParam().setting), GetParam().expected) << GetParam().id;
}

// 0x409 equals 1033, but hexadecimal is not accepted here, so entry 0 is passed over and entry 1
// answers. With "1033" both entries match and the first wins. The rows with setting 0 make sure
// that text which is no number, is empty or is too large does not count as 0. Leading zeros are
// allowed: 02052 matches 2052.
INSTANTIATE_TEST_SUITE_P(Ids, CatalogueId,
                         ::testing::Values(IdCase{"2052", 2052, 0}, IdCase{"02052", 2052, 0},
                                           IdCase{"-1", -1, 0}, IdCase{"English", 0, -1},
                                           IdCase{"0x409", 1033, 1}, IdCase{"", 0, -1}, IdCase{"20x", 20, -1},
                                           IdCase{"99999999999", 0, -1}, IdCase{"1033", 1033, 0}));

TEST_F(Texts, MissingKeysBecomeSpaceOrEmpty)
{
    writeFile(dir.filePath("p.lng"), "[Caption]\nP_MSGTitle=Notice\n");
    // One known key is enough for the file to be accepted; the keys it lacks are filled with
    // blanks as checked below.
    ASSERT_TRUE(LoadLanguageFile(dir.filePath("p.lng")));
    EXPECT_EQ(Tx(TextKey::P_MSGTitle), "Notice");
    EXPECT_EQ(Tx(TextKey::K_Set_No), " ");
    EXPECT_EQ(Tx(TextKey::UPINSet_Form_OldPIN), " "); // last of the first 121 keys
    EXPECT_EQ(Tx(TextKey::Config_Form_Language), ""); // first key after them
    EXPECT_EQ(Tx(TextKey::K_Key_Remove), "");
    EXPECT_EQ(Tx(TextKey::P_Caption), " ");
    EXPECT_EQ(Tx(TextKey::P_GenResporse), "");
    // Goes through the whole table, so a key added or moved across the border between the two
    // groups is noticed here.
    for (int k = 0; k < kTextCount; ++k) {
        const auto key = static_cast<TextKey>(k);
        if (key == TextKey::P_MSGTitle)
            continue;
        // The order of the enumeration carries meaning: keys up to UPINSet_Form_OldPIN become one
        // space when missing, later ones become empty, and P_Caption is the one exception among
        // the later keys.
        const bool space = k <= static_cast<int>(TextKey::UPINSet_Form_OldPIN) || key == TextKey::P_Caption;
        EXPECT_EQ(Tx(key), space ? " " : "") << TextKeyName(key);
    }
}

TEST_F(Texts, SecondFileReplacesEveryEntry)
{
    writeFile(dir.filePath("a.lng"), "[Caption]\nK_Key_Remove=Removed\nP_MSGTitle=A\n");
    // Section and key are in lower case here and must still match the names the program uses.
    writeFile(dir.filePath("b.lng"), "[caption]\np_msgtitle=B\n");
    ASSERT_TRUE(LoadLanguageFile(dir.filePath("a.lng")));
    EXPECT_EQ(Tx(TextKey::K_Key_Remove), "Removed");
    ASSERT_TRUE(LoadLanguageFile(dir.filePath("b.lng")));
    EXPECT_EQ(Tx(TextKey::P_MSGTitle), "B");
    // The second file lacks this key, so the entry goes to its blank value. Keeping "Removed"
    // would mix two languages on screen.
    EXPECT_EQ(Tx(TextKey::K_Key_Remove), "");
}

TEST_F(Texts, QuotedValueKeepsTrailingBlanksAndKeysOutsideCaptionAreIgnored)
{
    writeFile(dir.filePath("q.lng"), "[Other]\nK_Set_No=wrong\n[Caption]\nP_Caption=\"PKI Manager   \"\n");
    ASSERT_TRUE(LoadLanguageFile(dir.filePath("q.lng")));
    EXPECT_EQ(Tx(TextKey::P_Caption), "PKI Manager   ");
    // The key exists in the file, but under [Other], so it counts as missing and gets the single
    // space.
    EXPECT_EQ(Tx(TextKey::K_Set_No), " ");
}

TEST_F(Texts, MissingOrUnreadableFileKeepsTheTexts)
{
    // Taken right after the reset in SetUp(), so this is the built-in text.
    const QString before = Tx(TextKey::P_MSGTitle);
    EXPECT_FALSE(LoadLanguageFile(dir.filePath("none.lng")));
    EXPECT_FALSE(LoadLanguageFile(QString()));
    ASSERT_TRUE(QDir(dir.path()).mkdir("dir.lng"));
    EXPECT_FALSE(LoadLanguageFile(dir.filePath("dir.lng")));
    EXPECT_EQ(Tx(TextKey::P_MSGTitle), before);
    // A second key is compared with its built-in text: a load that blanked the table before it
    // failed would leave a space here.
    EXPECT_EQ(Tx(TextKey::K_Set_No), BuiltInText(TextKey::K_Set_No));
}

// The content is a QByteArray because the rows hold NUL bytes, broken UTF-8 and UTF-16.
struct LanguageFileCase
{
    const char *name;
    QByteArray bytes;
    bool loads;
};

// gtest finds this by the type of its argument, so it has to stay in the namespace of the struct.
// Failures then show the row's name and not thousands of raw bytes.
void PrintTo(const LanguageFileCase &c, std::ostream *os)
{
    *os << c.name;
}

// A linear congruential generator with a fixed start value: the content looks random but is the
// same on every run, so a failure can be repeated.
QByteArray RandomBytes(int n)
{
    QByteArray bytes;
    quint32 x = 12345;
    for (int i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which is the modulus the generator needs.
        x = x * 1103515245u + 12345u;
        // Takes the top byte, since the low bits of such a generator repeat after short periods.
        bytes.append(static_cast<char>(x >> 24));
    }
    return bytes;
}

QByteArray Utf16Le(const QString &text)
{
    QByteArray bytes("\xFF\xFE", 2);
    // Copies the code units as they are in memory, two bytes each, so a lone surrogate gets into
    // the file unchanged. The order is that of the machine, so it agrees with the mark FF FE on a
    // little-endian one.
    bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return bytes;
}

class LanguageFileKind : public Texts, public ::testing::WithParamInterface<LanguageFileCase>
{
};

// A file that is no language file is treated as missing (the texts stay), and the operation log
// names it; a language file in any accepted form loads.
TEST_P(LanguageFileKind, OnlyLanguageFilesReplaceTheTexts)
{
    const LanguageFileCase &c = GetParam();
    QTemporaryDir logDir;
    const QByteArray oldLog = qgetenv("KEYLOG_DIR");
    // The log goes to a folder of its own, and the variable is set before the load, so whatever is
    // found there was written by this one call.
    qputenv("KEYLOG_DIR", logDir.path().toLocal8Bit());
    const QString path = dir.filePath("x.lng");
    writeFile(path, c.bytes);

    EXPECT_EQ(LoadLanguageFile(path), c.loads);
    qputenv("KEYLOG_DIR", oldLog);
    QByteArray log;
    // Joins all files of the folder, so the test does not depend on how the log file is named.
    for (const QString &name : QDir(logDir.path()).entryList(QDir::Files))
        log += readFile(logDir.filePath(name));
    if (c.loads) {
        EXPECT_EQ(Tx(TextKey::P_MSGTitle), "Title");
        // An accepted file must not leave a line in the log.
        EXPECT_TRUE(log.isEmpty()) << log.constData();
    } else {
        EXPECT_EQ(Tx(TextKey::P_MSGTitle), BuiltInText(TextKey::P_MSGTitle));
        EXPECT_EQ(Tx(TextKey::K_Set_No), BuiltInText(TextKey::K_Set_No));
        // The path is part of the message, so that a user with several language files can see
        // which one was turned down.
        EXPECT_TRUE(log.contains("language file refused: " + path.toUtf8())) << log.constData();
    }
}

// Several refused rows hold a correct P_MSGTitle=Title in [Caption], so it is the damage elsewhere
// that must turn down the whole file. The length 28 in NulByte is 10 bytes for the header line, 11
// for "P_MSGTitle=", 5 for "Title", the NUL and the x; without a length the content would end at
// the NUL and load. AnotherIniFile has a known key, but in the wrong section.
INSTANTIATE_TEST_SUITE_P(
    Files, LanguageFileKind,
    ::testing::Values(
        LanguageFileCase{"RandomBytes", RandomBytes(4096), false},
        LanguageFileCase{"InvalidUtf8", "[Caption]\nP_MSGTitle=Title\nK_Set_No=\x80\xFF\n", false},
        LanguageFileCase{"NulByte", QByteArray("[Caption]\nP_MSGTitle=Title\0x\n", 28), false},
        LanguageFileCase{
            "LoneSurrogateInUtf16",
            Utf16Le(QStringLiteral("[Caption]\nP_MSGTitle=Title\nK_Set_No=") + QChar(0xD800) + u'x'), false},
        LanguageFileCase{"CutUtf8Sequence", "[Caption]\nP_MSGTitle=Title\nK_Set_No=\xE4\xB8\n", false},
        LanguageFileCase{"NoKnownKey", "[Caption]\nTitle=Title\n", false},
        LanguageFileCase{"AnotherIniFile", "[APPLib]\nPKCS11Lib=/x.so\nP_MSGTitle=Title\n", false},
        LanguageFileCase{"Utf8", "[Caption]\nP_MSGTitle=Title\n", true},
        LanguageFileCase{"Utf8WithMark", "\xEF\xBB\xBF[caption]\np_msgtitle=Title\n", true},
        LanguageFileCase{"Utf16WithMark", Utf16Le(QStringLiteral("[Caption]\r\nP_MSGTitle=Title\r\n")),
                         true}),
    [](const auto &info) { return std::string(info.param.name); });

// A fake application folder with APPInfo.ini and a catalogue of three languages.
class Start : public Texts
{
protected:
    void SetUp() override
    {
        // This override hides the one in Texts, so the reset of the texts has to be called by
        // hand.
        Texts::SetUp();
        // The slash belongs to the value, because file names are simply appended to it.
        app = dir.filePath("app") + "/";
        cfg = dir.filePath("cfg");
        oldXdg = qgetenv("XDG_CONFIG_HOME");
        // The user folder is built under this variable. Pointing it into the temporary folder
        // keeps the tests away from the real user's settings.
        qputenv("XDG_CONFIG_HOME", cfg.toUtf8());
        writeFile(app + "APPInfo.ini",
                  "[UserInfo]\nCfgPath=Vendor\n[APPFlag]\nPID=0x3000|0x3001\n"
                  "[CSPLanguage]\nCSP_RootKey=hkey_local_machine\nCSP_MainKey=Software\\P\n"
                  "CSP_LanguageKey=Language\n");
        writeFile(app + "Languages/LanguageInfo.ini",
                  "[A]\nLanguageID=1\nLanguageFile=A.lng\nLanguageCSP=csp-a\n"
                  "[B]\nLanguageID=2\nLanguageFile=B.lng\nLanguageCSP=csp-b\n"
                  "[C]\nLanguageID=3\nLanguageFile=C.lng\nLanguageCSP=csp-c\n");
        // Each language file has its own letter as the title, so a single Tx() call tells which
        // file was loaded.
        for (const char *n : {"A", "B", "C"})
            writeFile(app + "Languages/" + n + ".lng", QByteArray("[Caption]\nP_MSGTitle=") + n + "\n");
        // Covers all five roots with a file each. Otherwise the registry tests would use the
        // default places, one of which is under /etc.
        for (int r = 0; r < 5; ++r)
            RegistrySetHivePathForTesting(static_cast<RegistryRoot>(r), dir.filePath("hive%1.ini").arg(r));
    }
    void TearDown() override
    {
        // The hive paths are process-wide as well and would outlive the temporary folder they
        // point into.
        for (int r = 0; r < 5; ++r)
            RegistrySetHivePathForTesting(static_cast<RegistryRoot>(r), QString());
        qputenv("XDG_CONFIG_HOME", oldXdg);
        Texts::TearDown();
    }
    // Has to be called before LoadStartConfiguration(), which reads this file. "Vendor" must agree
    // with CfgPath in the APPInfo.ini written by SetUp().
    void setLanguage(int id)
    {
        writeFile(cfg + "/Vendor/UserConfig.ini",
                  "[UserConfig]\nLanguageID=" + QByteArray::number(id) + "\n");
    }
    QString app;
    QString cfg;
    QByteArray oldXdg;
};

TEST_F(Start, MatchingSettingLoadsThatLanguage)
{
    setLanguage(3);
    TStartConfig config;
    LoadStartConfiguration(config, app);
    EXPECT_EQ(config.userFolder, cfg + "/Vendor/");
    EXPECT_EQ(config.userConfig.LanguageID, 3);
    EXPECT_EQ(config.languages.Count, 3);
    // The setting is the identifier 3, and its section is the third, hence index 2.
    EXPECT_EQ(config.chosenLanguage, 2);
    EXPECT_EQ(config.loadedLanguage, 2);
    EXPECT_EQ(Tx(TextKey::P_MSGTitle), "C");
    // The PID entry lists two values with a bar between them; the second one is asked for, so the
    // list must really be split.
    EXPECT_TRUE(PidListContains(config.pidList, 0x3001));
    EXPECT_EQ(StartProviderLanguage(config), "csp-c");

    // The root name is compared exactly: lower case means the current user's root.
    RecordStartProviderLanguage(config);
    QString value;
    ASSERT_TRUE(RegistryReadString(RegistryRoot::CurrentUser, "Software\\P", "Language", &value));
    EXPECT_EQ(value, "csp-c");
    // The value must not turn up under the machine's root as well, though that is what the name in
    // APPInfo.ini resembles.
    EXPECT_FALSE(RegistryReadString(RegistryRoot::LocalMachine, "Software\\P", "Language", &value));
}

struct AppInfoCase
{
    const char *name;
    int state;       // 0 present, 1 missing, 2 a folder in its place (unreadable)
    const char *why; // said on standard error and in the operation log; empty for nothing
};

void PrintTo(const AppInfoCase &c, std::ostream *os)
{
    *os << c.name;
}

class AppInfoProblem : public Start, public ::testing::WithParamInterface<AppInfoCase>
{
};

// The start failure's message box names no cause: a missing or unreadable APPInfo.ini is said,
// with its path, on standard error and in the operation log.
TEST_P(AppInfoProblem, StartSaysWhichFileAndWhy)
{
    const AppInfoCase &c = GetParam();
    if (c.state != 0) {
        // SetUp() wrote this file. It has to go before a folder of the same name can be made
        // below.
        ASSERT_TRUE(QFile::remove(app + "APPInfo.ini"));
    }
    if (c.state == 2) {
        ASSERT_TRUE(QDir().mkpath(app + "APPInfo.ini"));
    }
    QTemporaryDir logDir;
    const QByteArray oldLog = qgetenv("KEYLOG_DIR");
    // From here to the restore below, only the load itself writes to this log folder.
    qputenv("KEYLOG_DIR", logDir.path().toLocal8Bit());

    // The capture covers just the load and ends before the checks, so gtest's own messages are not
    // caught in it.
    testing::internal::CaptureStderr();
    TStartConfig config;
    LoadStartConfiguration(config, app);
    const QString errors = QString::fromStdString(testing::internal::GetCapturedStderr());
    qputenv("KEYLOG_DIR", oldLog);
    QByteArray log;
    for (const QString &name : QDir(logDir.path()).entryList(QDir::Files))
        log += readFile(logDir.filePath(name));

    // Path and reason are looked for as one piece, so a message that has the right reason but
    // names another file does not pass.
    const QString cause = app + "APPInfo.ini: " + QLatin1String(c.why);
    if (*c.why) {
        EXPECT_TRUE(errors.contains(cause)) << errors.toStdString();
        EXPECT_TRUE(log.contains(cause.toUtf8())) << log.constData();
    } else {
        // When nothing is wrong, standard error may hold other messages, but none about this file.
        EXPECT_FALSE(errors.contains("APPInfo.ini")) << errors.toStdString();
        EXPECT_TRUE(log.isEmpty()) << log.constData();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, AppInfoProblem,
                         ::testing::Values(AppInfoCase{"Present", 0, ""},
                                           AppInfoCase{"Missing", 1, "not found"},
                                           AppInfoCase{"Unreadable", 2, "cannot be read"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Start, NoMatchLoadsLanguageZero)
{
    setLanguage(77);
    TStartConfig config;
    LoadStartConfiguration(config, app);
    // The two fields are kept apart: chosenLanguage says whether the user's setting matched,
    // loadedLanguage which file is in use. Here -1 and 0 stand side by side.
    EXPECT_EQ(config.chosenLanguage, -1);
    EXPECT_EQ(config.loadedLanguage, 0);
    EXPECT_EQ(Tx(TextKey::P_MSGTitle), "A");
    // The provider language follows the language that was loaded, not the one that was asked for.
    EXPECT_EQ(StartProviderLanguage(config), "csp-a");
}

TEST_F(Start, EmptyFolderKeepsBuiltInTexts)
{
    // Only a path: the folder is not created, so each file the start looks for is missing.
    const QString empty = dir.filePath("empty") + "/";
    TStartConfig config;
    LoadStartConfiguration(config, empty);
    EXPECT_EQ(config.languages.Count, 0);
    EXPECT_EQ(config.loadedLanguage, -1);
    EXPECT_EQ(config.userConfig.DefaultPINMode, 1);
    // Without APPInfo.ini there is no CfgPath, so the user folder is the configuration folder
    // itself.
    EXPECT_EQ(config.userFolder, cfg + "/");
    EXPECT_EQ(config.appInfo.FingerRegTimes, 3);
    EXPECT_EQ(Tx(TextKey::P_MSGTitle), BuiltInText(TextKey::P_MSGTitle));
    EXPECT_EQ(StartProviderLanguage(config), "");
}

struct RootCase
{
    const char *rootName;
    RegistryRoot expected;
};

class ProviderLanguage : public Start, public ::testing::WithParamInterface<RootCase>
{
};

TEST_P(ProviderLanguage, RootNamesMapExactly)
{
    RecordProviderLanguage(QString::fromUtf8(GetParam().rootName), "Software\\Vendor\\CSP", "Language",
                           "2052");
    // Looks through all five roots, so a value written to the wrong root, or to more than one, is
    // noticed.
    for (int r = 0; r < 5; ++r) {
        QString value;
        // Read back in lower case although it was written in mixed case: the names of keys and
        // values ignore case, unlike the root names.
        const bool found =
            RegistryReadString(static_cast<RegistryRoot>(r), "software\\vendor\\csp", "language", &value);
        EXPECT_EQ(found, static_cast<RegistryRoot>(r) == GetParam().expected) << r;
        if (found) {
            EXPECT_EQ(value, "2052");
        }
    }
}

// A name that is not exactly one of the five goes to the current user's root. The lower case,
// leading blank and empty rows cover this.
INSTANTIATE_TEST_SUITE_P(Roots, ProviderLanguage,
                         ::testing::Values(RootCase{"HKEY_CURRENT_USER", RegistryRoot::CurrentUser},
                                           RootCase{"HKEY_LOCAL_MACHINE", RegistryRoot::LocalMachine},
                                           RootCase{"HKEY_USERS", RegistryRoot::Users},
                                           RootCase{"HKEY_CURRENT_CONFIG", RegistryRoot::CurrentConfig},
                                           RootCase{"HKEY_CLASSES_ROOT", RegistryRoot::ClassesRoot},
                                           RootCase{"hkey_local_machine", RegistryRoot::CurrentUser},
                                           RootCase{" HKEY_USERS", RegistryRoot::CurrentUser},
                                           RootCase{"", RegistryRoot::CurrentUser}));

TEST_F(Start, ProviderLanguageKeepsOtherValuesAndFailsSilently)
{
    RecordProviderLanguage("HKEY_CURRENT_USER", "Software\\A", "Other", "x");
    RecordProviderLanguage("HKEY_CURRENT_USER", "\\Software\\A\\", "Language", "1033");
    RecordProviderLanguage("HKEY_CURRENT_USER", "Software\\A", "Language", "2052");
    QString value;
    ASSERT_TRUE(RegistryReadString(RegistryRoot::CurrentUser, "Software\\A", "Other", &value));
    // Writing Language twice must not disturb the other value under the same key.
    EXPECT_EQ(value, "x");
    ASSERT_TRUE(RegistryReadString(RegistryRoot::CurrentUser, "Software\\A", "Language", &value));
    EXPECT_EQ(value, "2052");

    // A hive that cannot be written (its folder is a file): nothing happens, nothing is reported.
    writeFile(dir.filePath("blocker"), "x");
    // A path below a regular file cannot be created, not even by root, so the write fails whatever
    // rights the test runs with.
    RegistrySetHivePathForTesting(RegistryRoot::CurrentUser, dir.filePath("blocker/hive.ini"));
    // Returns nothing, so the caller cannot learn of the failure. The read below confirms that no
    // value was stored.
    RecordProviderLanguage("HKEY_CURRENT_USER", "Software\\A", "Language", "1");
    EXPECT_FALSE(RegistryReadString(RegistryRoot::CurrentUser, "Software\\A", "Language", &value));
    // An empty key path names no key.
    EXPECT_FALSE(RegistryWriteString(RegistryRoot::LocalMachine, "", "Language", "1"));
}

TEST(Registry, DefaultHivePlaces)
{
    // Needs the default paths in force, so hive paths set by an earlier test must have been
    // cleared. The environment is read here again to build the expected path.
    EXPECT_EQ(RegistryHivePath(RegistryRoot::CurrentUser),
              qEnvironmentVariable("XDG_CONFIG_HOME") + "/TokenRegistry/HKEY_CURRENT_USER.ini");
    EXPECT_EQ(RegistryHivePath(RegistryRoot::LocalMachine), "/etc/TokenRegistry/HKEY_LOCAL_MACHINE.ini");
}

TEST(ShippedCatalogue, ChineseThenEnglish)
{
    TLanguageInfo info;
    // The source folder is a string literal from the build, joined with the rest at compile time.
    // This reads the catalogue in the source tree, not a copy.
    ASSERT_EQ(ReadLanguageInfo(QStringLiteral(TOKEN_SOURCE_DIR "/data/Languages/LanguageInfo.ini"), info), 0);
    // The order matters to users: entry 0 is loaded when no setting matches, so Chinese is the
    // fallback of the shipped catalogue.
    ASSERT_EQ(info.Count, 2);
    EXPECT_EQ(info.LanguageID[0], "2052");
    EXPECT_EQ(info.LanguageName[0], QString::fromUtf8("简体中文"));
    EXPECT_EQ(info.LanguageFile[0], "ZH_2052.lng");
    EXPECT_EQ(info.LanguageCSP[0], "2052");
    EXPECT_EQ(info.LanguageID[1], "1033");
    EXPECT_EQ(info.LanguageName[1], "English");
    EXPECT_EQ(info.LanguageFile[1], "EN_1033.lng");
    EXPECT_EQ(info.LanguageCSP[1], "1033");
}

// The programs' own start from the build folder: the user's language picks the shipped file,
// which holds every key, so no entry is left blank.
class ShippedStart : public Texts, public ::testing::WithParamInterface<int>
{
};

TEST_P(ShippedStart, LanguageFromBuildFolderFillsEveryEntry)
{
    TStartConfig config;
    const QString bin = QStringLiteral(TOKEN_BIN_DIR "/");
    // APPInfo.ini is read ahead of the start only to learn CfgPath, since the user's setting must
    // be in the right folder before LoadStartConfiguration() looks for it.
    ReadAPPInfo(bin + "APPInfo.ini", config.appInfo);
    const QString userFolder = BuildUserFolder(config.appInfo.CfgPath);
    writeFile(UserConfigFilePath(userFolder),
              "[UserConfig]\nLanguageID=" + QByteArray::number(GetParam()) + "\n");
    LoadStartConfiguration(config, bin);
    // Stops the test on -1, because the value is used as an index straight after.
    ASSERT_GE(config.chosenLanguage, 0);
    EXPECT_EQ(config.languages.LanguageID[config.chosenLanguage], QString::number(GetParam()));
    // Opens the same language file a second time through the plain INI reader, to have something
    // independent to compare the loaded texts with.
    const IniFile file(LanguageFilePath(bin, config.languages.LanguageFile[config.chosenLanguage]));
    ASSERT_EQ(file.status(), IniFile::Status::Ok);
    for (int k = 0; k < kTextCount; ++k) {
        const auto key = static_cast<TextKey>(k);
        const QString name = QLatin1String(TextKeyName(key));
        // Asks for the key's presence, not its value: a missing key would be filled with a blank
        // and could pass unseen.
        EXPECT_TRUE(file.contains("Caption", name)) << TextKeyName(key);
        EXPECT_EQ(Tx(key), file.readString("Caption", name)) << TextKeyName(key);
    }
    // This setting lies in the configured user folder, not in the fixture's temporary one, so
    // nothing else would remove it before the next test.
    QFile::remove(UserConfigFilePath(userFolder));
}

// The two identifiers of the shipped catalogue. A language added there needs its identifier here
// too, or its file is not checked for missing keys.
INSTANTIATE_TEST_SUITE_P(Languages, ShippedStart, ::testing::Values(2052, 1033));

} // namespace
