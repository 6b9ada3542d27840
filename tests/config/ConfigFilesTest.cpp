// Application information, product identifier list, user settings and the shipped data files.
#include "APPInfoAPI.h"
#include "TestFiles.h"
#include "UserConfigInfoAPI.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Sets an environment variable for one test and puts the old value back afterwards.
class EnvGuard
{
public:
    // A null value means the variable is to be unset. Whether it existed is recorded before the
    // change, because qgetenv returns an empty array both for an unset variable and for an empty
    // one.
    EnvGuard(const char *name, const QByteArray *value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvGuard()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; string literals do.
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

void expectDefaults(const TAPPInfo &info)
{
    EXPECT_TRUE(info.PKCS11Lib.isEmpty());
    EXPECT_TRUE(info.SKFLib.isEmpty());
    EXPECT_TRUE(info.CfgPath.isEmpty());
    EXPECT_TRUE(info.PID.isEmpty());
    EXPECT_EQ(info.RegCertMode, 0);
    EXPECT_EQ(info.FingerRegTimes, 3);
    EXPECT_EQ(info.FingerStudy, 0);
}

TEST(APPInfo, MissingFileGivesDefaultsAndSuccess)
{
    QTemporaryDir dir;
    TAPPInfo info;
    // A value left from earlier use must be cleared, even though there is no file to read and the
    // call reports success.
    info.PKCS11Lib = "stale";
    EXPECT_EQ(ReadAPPInfo(dir.filePath("APPInfo.ini"), info), 0);
    expectDefaults(info);
}

TEST(APPInfo, UnreadableFileGivesDefaultsAndFailure)
{
    QTemporaryDir dir;
    // A directory under the file's name exists but cannot be read as a file. This makes the
    // failure independent of permissions, which would not stop a privileged user.
    ASSERT_TRUE(QDir(dir.path()).mkdir("APPInfo.ini"));
    TAPPInfo info;
    EXPECT_EQ(ReadAPPInfo(dir.filePath("APPInfo.ini"), info), 1);
    expectDefaults(info);
}

TEST(APPInfo, ReadsEveryFieldRegardlessOfCase)
{
    QTemporaryDir dir;
    // Section and key names deliberately vary in case. Integers are accepted with a "$" or "0x"
    // prefix, so "$2" gives 2 and "0x5" gives 5, while PID stays text for ParsePidList. The
    // doubled backslash is C++ escaping; the file holds a single one, which must be kept as it is.
    writeFile(dir.filePath("APPInfo.ini"),
              "[applib]\npkcs11lib=/p.so\nCSPLIB=/c.so\nSKFLib=/s.so\nCSPName=Prov\n"
              "[CSPLanguage]\nCSP_RootKey=HKEY_LOCAL_MACHINE\nCSP_MainKey=Software\\X\n"
              "CSP_LanguageKey=Lang\n"
              "[UserInfo]\nCfgPath=Cfg\nPlugin=plug\nCloseAPP=close\n"
              "[APPFLAG]\nAPPName=App\nOEMID=Oem\nUSBEnumString=Usb\nPID=0x3000\n"
              "RegCertMode=$2\nAPPMgrName=Mgr\nAPPMonName=Mon\nFingerRegTimes=0x5\n"
              "FingerStudy=1\n");
    TAPPInfo info;
    ASSERT_EQ(ReadAPPInfo(dir.filePath("APPInfo.ini"), info), 0);
    EXPECT_EQ(info.PKCS11Lib, "/p.so");
    EXPECT_EQ(info.CSPLib, "/c.so");
    EXPECT_EQ(info.SKFLib, "/s.so");
    EXPECT_EQ(info.CSPName, "Prov");
    EXPECT_EQ(info.CSP_RootKey, "HKEY_LOCAL_MACHINE");
    EXPECT_EQ(info.CSP_MainKey, "Software\\X");
    EXPECT_EQ(info.CSP_LanguageKey, "Lang");
    EXPECT_EQ(info.CfgPath, "Cfg");
    EXPECT_EQ(info.Plugin, "plug");
    EXPECT_EQ(info.CloseAPP, "close");
    EXPECT_EQ(info.APPName, "App");
    EXPECT_EQ(info.OEMID, "Oem");
    EXPECT_EQ(info.USBEnumString, "Usb");
    EXPECT_EQ(info.PID, "0x3000");
    EXPECT_EQ(info.RegCertMode, 2);
    EXPECT_EQ(info.APPMgrName, "Mgr");
    EXPECT_EQ(info.APPMonName, "Mon");
    EXPECT_EQ(info.FingerRegTimes, 5);
    EXPECT_EQ(info.FingerStudy, 1);
}

TEST(APPInfo, NonNumericIntegerGivesItsDefault)
{
    QTemporaryDir dir;
    // A value must be a number as a whole: "1x" gives the default 0 and not 1, and an empty value
    // also gives the default.
    writeFile(dir.filePath("a.ini"), "[APPFlag]\nFingerRegTimes=three\nRegCertMode=1x\nFingerStudy=\n");
    TAPPInfo info;
    ASSERT_EQ(ReadAPPInfo(dir.filePath("a.ini"), info), 0);
    EXPECT_EQ(info.FingerRegTimes, 3);
    EXPECT_EQ(info.RegCertMode, 0);
    EXPECT_EQ(info.FingerStudy, 0);
}

// The module call deadline: milliseconds; missing, not a number or outside 100..600000 gives 10 s.
TEST(APPInfo, ModuleTimeoutInMillisecondsWithinItsRange)
{
    // 0x3E8 is 1000 and lies in the range. 99 and 600001 are one step outside it, and show that
    // such values are replaced by 10000 instead of being moved to the nearest limit.
    const struct
    {
        const char *line;
        int32_t expected;
    } rows[] = {
        {"ModuleTimeout=1500\n", 1500},  {"ModuleTimeout=0x3E8\n", 1000}, {"", 10000},
        {"ModuleTimeout=soon\n", 10000}, {"ModuleTimeout=99\n", 10000},   {"ModuleTimeout=600001\n", 10000}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.line);
        QTemporaryDir dir;
        writeFile(dir.filePath("a.ini"), QByteArray("[APPLib]\n") + row.line);
        TAPPInfo info;
        ASSERT_EQ(ReadAPPInfo(dir.filePath("a.ini"), info), 0);
        EXPECT_EQ(info.ModuleTimeout, row.expected);
    }
}

TEST(APPInfo, ShippedFileNamesTheSimulatedKey)
{
    TAPPInfo info;
    ASSERT_EQ(ReadAPPInfo(QStringLiteral(TOKEN_BIN_DIR "/APPInfo.ini"), info), 0);
    EXPECT_TRUE(QDir::isAbsolutePath(info.PKCS11Lib));
    EXPECT_TRUE(info.PKCS11Lib.endsWith("/libsimtoken-pkcs11.so"));
    EXPECT_TRUE(info.SKFLib.endsWith("/libsimtoken-skf.so"));
    EXPECT_EQ(info.CSPLib, info.PKCS11Lib);
    EXPECT_EQ(info.CfgPath, "TokenDesk");
    EXPECT_EQ(info.APPMgrName, "TokenDesk");
    EXPECT_EQ(info.APPMonName, "TokenTray");
    TPidList pids;
    // The text is parsed and then searched by value, so this holds whichever number format the
    // shipped file uses.
    ParsePidList(info.PID, pids);
    EXPECT_TRUE(PidListContains(pids, 0x3000));
    EXPECT_TRUE(PidListContains(pids, 0x3001));
}

struct PidCase
{
    const char *name;
    QString text;
    std::vector<uint32_t> expected;
};

class PidList : public ::testing::TestWithParam<PidCase>
{
};

// The ids must come out in the order of the text, and the count must be replaced rather than added
// to.
TEST_P(PidList, Parses)
{
    TPidList list;
    list.count = 7; // stale content must go
    ParsePidList(GetParam().text, list);
    ASSERT_EQ(list.count, static_cast<int>(GetParam().expected.size()));
    for (int i = 0; i < list.count; ++i)
        EXPECT_EQ(list.pids[i], GetParam().expected[i]) << i;
}

// Gives "1|2|3" for n = 3, the text whose parsed form is oneTo(3).
QString manyParts(int n)
{
    QStringList parts;
    for (int i = 1; i <= n; ++i)
        parts << QString::number(i);
    return parts.join(u'|');
}

std::vector<uint32_t> oneTo(int n)
{
    std::vector<uint32_t> v;
    for (int i = 1; i <= n; ++i)
        v.push_back(static_cast<uint32_t>(i));
    return v;
}

// Parts may be decimal or hexadecimal with "$", "0x" or "0X", and blanks around them are ignored:
// 12288 and 0x3000 are the same id. The range is 0 to 65535, so 0x10000 is dropped and 0 is kept.
// The list holds 33 ids; in the last case "x" uses no place, so 1 to 33 are kept and only 34 is
// lost.
INSTANTIATE_TEST_SUITE_P(
    Texts, PidList,
    ::testing::Values(PidCase{"Hex", "0x3000|0x3001", {0x3000, 0x3001}},
                      PidCase{"MixedFormsAndBlanks", " 12288 |\t$3001 | 0X3002", {0x3000, 0x3001, 0x3002}},
                      PidCase{"Empty", "", {}}, PidCase{"OnlySeparators", " | || ", {}},
                      PidCase{"NonIntegerPartSkipped", "0x3000|abc|0x3001|12x", {0x3000, 0x3001}},
                      PidCase{"OutOfRangeSkipped", "-1|0x10000|65535|0", {0xFFFF, 0}},
                      PidCase{"Exactly33", manyParts(33), oneTo(33)},
                      PidCase{"MoreThan33KeepsFirst33", manyParts(40), oneTo(33)},
                      PidCase{"SkippedPartsTakeNoPlace", "x|" + manyParts(34), oneTo(33)}),
    [](const ::testing::TestParamInfo<PidCase> &info) { return std::string(info.param.name); });

TEST(PidList, MatchesByValue)
{
    TPidList list;
    ParsePidList("12288", list);
    EXPECT_TRUE(PidListContains(list, 0x3000));
    EXPECT_FALSE(PidListContains(list, 0x3001));
    TPidList broken;
    broken.count = 1000; // never read beyond the array
    EXPECT_FALSE(PidListContains(broken, 5));
}

// The xdg and home values are suffixes appended to a temporary root, so the tests never touch the
// real user's folders.
struct FolderCase
{
    const char *name;
    const char *xdg;  // nullptr: unset
    const char *home; // nullptr: unset
    QString cfgPath;
    const char *expectedBelowRoot; // expected folder, relative to the test root
};

class UserFolder : public ::testing::TestWithParam<FolderCase>
{
};

TEST_P(UserFolder, ExactlyOneDelimiterAndCreated)
{
    const FolderCase &c = GetParam();
    QTemporaryDir root;
    const QByteArray xdg = root.path().toUtf8() + c.xdg;
    const QByteArray home = root.path().toUtf8() + c.home;
    // Both variables must be set before BuildUserFolder reads them. The guards are declared after
    // the root folder, so they restore the environment before that folder is deleted.
    EnvGuard x("XDG_CONFIG_HOME", c.xdg ? &xdg : nullptr);
    EnvGuard h("HOME", c.home ? &home : nullptr);
    const QString folder = BuildUserFolder(c.cfgPath);
    EXPECT_EQ(folder, root.path() + QString::fromUtf8(c.expectedBelowRoot));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // The file name is appended directly, which is why the folder must end in exactly one
    // delimiter.
    EXPECT_EQ(UserConfigFilePath(folder), folder + "UserConfig.ini");
}

// A delimiter already present in the environment value, or trailing ones in the configured path,
// must not be doubled, and a trailing backslash counts as one too. An empty path gives the base
// folder itself. Without XDG_CONFIG_HOME the base is ".config" below HOME.
INSTANTIATE_TEST_SUITE_P(
    Env, UserFolder,
    ::testing::Values(FolderCase{"Xdg", "/cfg", "/home", "TokenDesk", "/cfg/TokenDesk/"},
                      FolderCase{"XdgWithDelimiter", "/cfg/", "/home", "TokenDesk", "/cfg/TokenDesk/"},
                      FolderCase{"CfgPathWithDelimiter", "/cfg", "/home", "TokenDesk//", "/cfg/TokenDesk/"},
                      FolderCase{"CfgPathWithBackslash", "/cfg", "/home", "TokenDesk\\", "/cfg/TokenDesk/"},
                      FolderCase{"EmptyCfgPath", "/cfg", "/home", "", "/cfg/"},
                      FolderCase{"NestedCfgPath", "/cfg", "/home", "Vendor/TokenDesk",
                                 "/cfg/Vendor/TokenDesk/"},
                      FolderCase{"NoXdgUsesHome", nullptr, "/home", "TokenDesk", "/home/.config/TokenDesk/"},
                      FolderCase{"HomeWithDelimiter", nullptr, "/home/", "T", "/home/.config/T/"}),
    [](const ::testing::TestParamInfo<FolderCase> &info) { return std::string(info.param.name); });

// The XDG base directory rules require absolute paths, so a relative value is treated as unset and
// HOME is used.
TEST(UserFolder, RelativeXdgIsIgnored)
{
    QTemporaryDir root;
    const QByteArray rel = "relative/cfg";
    const QByteArray home = root.path().toUtf8();
    EnvGuard x("XDG_CONFIG_HOME", &rel);
    EnvGuard h("HOME", &home);
    EXPECT_EQ(BuildUserFolder("T"), root.path() + "/.config/T/");
}

TEST(UserConfig, MissingFileGivesDefaults)
{
    QTemporaryDir dir;
    TUserConfigInfo info;
    info.URL = "stale";
    info.LanguageID = 9;
    EXPECT_EQ(ReadUserConfigInfo(dir.filePath("UserConfig.ini"), info), 0);
    TUserConfigInfo expected;
    // Reading gives DefaultPINMode 1 when the file is missing, so the expected record sets it
    // explicitly. Comparing whole records also shows that the stale URL and LanguageID are gone.
    expected.DefaultPINMode = 1;
    EXPECT_EQ(info, expected);
}

TEST(UserConfig, UnreadableFileGivesDefaultsAndFailure)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("UserConfig.ini"));
    TUserConfigInfo info;
    EXPECT_EQ(ReadUserConfigInfo(dir.filePath("UserConfig.ini"), info), 1);
    EXPECT_EQ(info.DefaultPINMode, 1);
    // The directory in the file's place makes writing fail as well, and this is reported by the
    // same code 1.
    EXPECT_EQ(WriteUserConfigInfo(dir.filePath("UserConfig.ini"), info), 1);
}

TEST(UserConfig, WriteThenReadGivesTheSameRecordAndKeepsTheRest)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("UserConfig.ini");
    // The comment line, the foreign section and the unknown key must all survive, so the writer
    // has to change the existing text and not generate a new file.
    writeFile(path, "; my notes\n[Other]\nx=1\n[UserConfig]\nURL=old\nExtra=keep\n");
    TUserConfigInfo info;
    info.URLOpenMode = 1;
    // The surrounding blanks, the non-ASCII host and the "=" inside the value are all places where
    // a simple key=value round trip could lose something.
    info.URL = QString::fromUtf8("  https://例子.cn/a?b=c  ");
    info.BrowserMode = 1;
    info.CertTips = 1;
    info.CertDay = 365;
    info.LanguageID = 2052;
    info.DefaultPINMode = 0;
    ASSERT_EQ(WriteUserConfigInfo(path, info), 0);
    TUserConfigInfo back;
    ASSERT_EQ(ReadUserConfigInfo(path, back), 0);
    EXPECT_EQ(back, info);
    const QByteArray bytes = readFile(path);
    // Comparing the start of the file shows that the untouched lines also keep their order.
    EXPECT_TRUE(bytes.startsWith("; my notes\n[Other]\nx=1\n[UserConfig]\n"));
    EXPECT_TRUE(bytes.contains("Extra=keep\n"));
    EXPECT_TRUE(bytes.contains("CertDay=365\n"));
}

TEST(UserConfig, UrlWithLineBreakIsRefusedAndFileKept)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("UserConfig.ini");
    writeFile(path, "[UserConfig]\nURL=old\n");
    TUserConfigInfo info;
    // Written as it is, this URL would become several lines and be read back as a setting of its
    // own, DefaultPINMode=0. The write must be refused before the file is changed.
    info.URL = "http://a\n[UserConfig]\nDefaultPINMode=0";
    EXPECT_EQ(WriteUserConfigInfo(path, info), 1);
    EXPECT_EQ(readFile(path), QByteArray("[UserConfig]\nURL=old\n"));
}

TEST(UserConfig, WriteIntoMissingFolderFails)
{
    QTemporaryDir dir;
    // Writing does not create missing folders; BuildUserFolder does that, so it has to be called
    // first.
    EXPECT_EQ(WriteUserConfigInfo(dir.filePath("gone/UserConfig.ini"), TUserConfigInfo{}), 1);
}

} // namespace
