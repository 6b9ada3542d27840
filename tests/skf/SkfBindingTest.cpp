// The SKF binding: a missing library, the name-list conversion, the tables' limits, the
// refresh retries and serial selection, and the fingerprint list length rules, the latter
// against the substitute library.
#include "SkfBinding.h"
#include "SkfNameList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Takes the length explicitly because QByteArray's constructor from a bare pointer stops at the
// first NUL, and these lists contain NULs.
QByteArray Raw(const char *s, size_t n)
{
    return QByteArray(s, static_cast<qsizetype>(n));
}
// Drops only the NUL the compiler adds; those written in the literal stay. Works on string
// literals alone, as sizeof of a pointer would give the pointer's size.
#define RAW(s) Raw(s, sizeof(s) - 1)

TEST(SkfMissingLibraryTest, EveryCallReportsTheMissingEntryPoint)
{
    TSkfBinding skf;
    std::vector<int> waits;
    // Replaces the real pause, so the test does not sleep and can check which waits were asked
    // for.
    skf.Wait = [&](int ms) { waits.push_back(ms); };
    EXPECT_FALSE(skf.Load(QStringLiteral("/nonexistent/libno-skf.so")));
    EXPECT_FALSE(skf.Load(QStringLiteral(SKF_FAKE))) << "loaded once: a later path is not tried";

    TSkfAppList apps;
    TSkfFingerInfo finger;
    DEVINFO info{};
    // Starts at a nonzero value, so the 0 expected after the calls has to have been written by one
    // of them.
    ULONG out = 7;
    BYTE bytes[8] = {};
    // Null handles will do, since no library is loaded to receive them. A new entry point of the
    // binding should get a line here.
    const std::vector<std::pair<const char *, std::function<ULONG()>>> calls = {
        {"SkfEnumDevices", [&] { return skf.SkfEnumDevices(); }},
        {"SkfEnumApplications", [&] { return skf.SkfEnumApplications(0, apps); }},
        {"SkfRefresh", [&] { return skf.SkfRefresh(); }},
        {"SkfRefreshWithSerials", [&] { return skf.SkfRefreshWithSerials(); }},
        {"SkfGetFingerInfo", [&] { return skf.SkfGetFingerInfo(nullptr, 1, finger); }},
        {"SKF_GetDevInfo", [&] { return skf.SKF_GetDevInfo(0, info); }},
        {"SKF_VerifyPIN", [&] { return skf.SKF_VerifyPIN(nullptr, 1, "123456", &out); }},
        {"SKF_ClearSecureState", [&] { return skf.SKF_ClearSecureState(nullptr); }},
        {"SKF_SetFingerMode", [&] { return skf.SKF_SetFingerMode(0, 3); }},
        {"SKF_EnrollFingerInit", [&] { return skf.SKF_EnrollFingerInit(nullptr, 1, 1); }},
        {"SKF_EnrollFinger", [&] { return skf.SKF_EnrollFinger(nullptr, 1, 1, &out); }},
        {"SKF_VerifyFingerInit", [&] { return skf.SKF_VerifyFingerInit(nullptr, 1); }},
        {"SKF_TestFinger", [&] { return skf.SKF_TestFinger(nullptr, 1, &out); }},
        {"SKF_DeleteFinger", [&] { return skf.SKF_DeleteFinger(nullptr, 1, 1); }},
        {"SKF_UnblockFinger", [&] { return skf.SKF_UnblockFinger(nullptr, 1); }},
        {"MKF_GetDeviceCaps", [&] { return skf.MKF_GetDeviceCaps(0, &out); }},
        {"SKF_GenRemoteUnblockRequest", [&] { return skf.SKF_GenRemoteUnblockRequest(nullptr, bytes, 8); }},
        {"SKF_RemoteUnblockPIN", [&] { return skf.SKF_RemoteUnblockPIN(nullptr, bytes, 8, &out); }},
    };
    for (const auto &[name, call] : calls)
        EXPECT_EQ(call(), SKF_ENTRY_MISSING) << name;
    EXPECT_EQ(out, 0u) << "no capability is made up from a failed query";
    EXPECT_EQ(skf.GMInfo.count, 0u);
    EXPECT_TRUE(waits.empty()) << "a missing library is not asked again a second later";
}

// `size` is the length reported to the splitter and may be smaller than the buffer, which is how a
// case checks that later bytes are ignored.
struct ListCase
{
    const char *name;
    QByteArray buffer;
    ULONG size;
    QList<QByteArray> names;
};

class SkfNameListTest : public ::testing::TestWithParam<ListCase>
{
};

TEST_P(SkfNameListTest, Splits)
{
    const ListCase &c = GetParam();
    EXPECT_EQ(SkfSplitNameList(c.buffer.constData(), c.size), c.names) << c.name;
}

// With 5 reported bytes, "ABC\0DEF" is seen as A, B, C, NUL, D and gives "ABC" and "D". A last
// name thus needs no terminator, and empty pieces between NULs yield no names.
INSTANTIATE_TEST_SUITE_P(
    Lists, SkfNameListTest,
    ::testing::Values(ListCase{"one name and the double NUL", RAW("Key One\0\0"), 9, {"Key One"}},
                      ListCase{"two names", RAW("A B\0C\0\0"), 7, {"A B", "C"}},
                      ListCase{"a question mark reads as a space", RAW("what?\0\0"), 7, {"what "}},
                      ListCase{"empty pieces dropped", RAW("\0\0X\0\0\0Y\0\0"), 10, {"X", "Y"}},
                      ListCase{"only the reported bytes", RAW("ABC\0DEF\0\0"), 5, {"ABC", "D"}},
                      ListCase{"no terminator", RAW("AB"), 2, {"AB"}},
                      ListCase{"nothing", RAW("\0\0"), 2, {}}));

// Drives the binding against the substitute library through its SkfFake_* controls.
class SkfFakeTest : public ::testing::Test
{
protected:
    // The binding and `fake` open the same file, and the system loader gives both the same loaded
    // copy, so settings made through `fake` are seen by the calls of `skf`. Its state can outlast
    // a test, hence the reset before each one.
    void SetUp() override
    {
        ASSERT_TRUE(skf.Load(QStringLiteral(SKF_FAKE)));
        fake.setFileName(QStringLiteral(SKF_FAKE));
        ASSERT_TRUE(fake.load());
        Fn<void (*)()>("SkfFake_Reset")();
        skf.Wait = [this](int ms) { waits.push_back(ms); };
        skf.RefreshFingerState = [this] { ++fingerRefreshes; };
    }
    // The caller states the signature and nothing checks it against the library. An unknown name
    // resolves to null, and calling that crashes the test.
    template <typename F> F Fn(const char *name) { return reinterpret_cast<F>(fake.resolve(name)); }
    // size() does not count QByteArray's own hidden terminator, so the NULs that end the list must
    // be part of the data.
    void SetDevices(const QByteArray &list)
    {
        Fn<void (*)(const char *, ULONG)>("SkfFake_SetDevices")(list.constData(), ULONG(list.size()));
    }
    void SetApps(const QByteArray &list)
    {
        Fn<void (*)(const char *, ULONG)>("SkfFake_SetApps")(list.constData(), ULONG(list.size()));
    }
    // Passed with its length, so a serial that fills its field with no terminator can be set as
    // well.
    void SetSerial(int i, const QByteArray &s)
    {
        Fn<void (*)(int, const char *, ULONG)>("SkfFake_SetSerial")(i, s.constData(), ULONG(s.size()));
    }
    int Calls(const char *name) { return Fn<int (*)(const char *)>("SkfFake_Calls")(name); }
    // Gives the handle the substitute library uses for an application, by device and application
    // index, for comparison with what the binding stored.
    HAPPLICATION App(int device, int app)
    {
        return Fn<HAPPLICATION (*)(int, int)>("SkfFake_AppHandle")(device, app);
    }

    TSkfBinding skf;
    QLibrary fake;
    std::vector<int> waits;
    int fingerRefreshes = 0;
};

TEST_F(SkfFakeTest, ListsWithSpacesAndTablesCutAtTheirLimits)
{
    QByteArray devices;
    // One more than the 33 devices the table holds, and below, 10 applications against a limit of
    // 9.
    for (int i = 0; i < 34; ++i)
        devices += QByteArray("Sim Key ") + QByteArray::number(i) + '\0';
    // The NUL added here closes the list, after the one that ends the last name.
    SetDevices(devices + '\0');
    QByteArray apps;
    for (int j = 0; j < 10; ++j)
        apps += QByteArray("App ") + QByteArray::number(j) + '\0';
    SetApps(apps + '\0');

    EXPECT_EQ(skf.SkfRefresh(), SAR_OK);
    EXPECT_EQ(skf.GMInfo.count, 33u);
    EXPECT_EQ(skf.GMInfo.names[0], QByteArray("Sim Key 0"));
    EXPECT_EQ(skf.GMInfo.names[32], QByteArray("Sim Key 32"));
    // The 34th device is not even connected, so no handle is opened that the table has no room
    // for. In the same way 33 * 9 = 297 applications are opened, not 340.
    EXPECT_EQ(Calls("SKF_ConnectDev"), 33);
    EXPECT_EQ(skf.AppLists[5].count, 9u);
    EXPECT_EQ(skf.AppLists[5].names[8], QByteArray("App 8"));
    EXPECT_EQ(Calls("SKF_OpenApplication"), 33 * 9);
    // Handles are pointer-sized: the high bits survive.
    EXPECT_EQ(skf.AppLists[5].handles[8], App(5, 8));
    // Until a serial is selected, the first application of the first device is the current one.
    EXPECT_EQ(skf.CurrentApplication, App(0, 0));
    EXPECT_EQ(skf.FingerUserType, 1u);
    EXPECT_EQ(fingerRefreshes, 0) << "only the key refresh refreshes the fingerprint state";
}

TEST_F(SkfFakeTest, NoDeviceListed)
{
    // An empty list is reported by a status of its own rather than as success with a count of 0,
    // and the refresh passes that status on.
    SetDevices(QByteArray());
    EXPECT_EQ(skf.SkfEnumDevices(), SKF_NO_DEVICE);
    EXPECT_EQ(skf.SkfRefresh(), SKF_NO_DEVICE);
    EXPECT_EQ(skf.GMInfo.count, 0u);
    EXPECT_EQ(skf.CurrentApplication, nullptr);
}

TEST_F(SkfFakeTest, RefreshWithSerialsRetriesAndSelectsTheLastMatchingSerial)
{
    SetDevices(RAW("Dev A\0Dev B\0Dev C\0\0"));
    SetApps(RAW("ADMIN\0USER\0\0"));
    SetSerial(0, "SIM0000000000001-A");
    SetSerial(1, "OTHER");
    // 18 characters and 14 more make 32. The whole serial must come back in `names`, with nothing
    // read beyond it.
    SetSerial(2, QByteArray("SIM0000000000001-B") + QByteArray(14, 'x')); // 32 bytes, no terminator
    // The first device listing fails with this code and the first application listing fails too;
    // both succeed when asked again.
    Fn<void (*)(int, ULONG)>("SkfFake_FailEnumDev")(1, 0x0A000023);
    Fn<void (*)(int)>("SkfFake_FailEnumApp")(1);

    EXPECT_EQ(skf.SkfRefreshWithSerials(), SAR_OK);
    // The failed device listing costs 1000 ms before its second try, the failed application
    // listing 100 ms. The order shows that devices are listed before applications.
    EXPECT_EQ(waits, (std::vector<int>{1000, 100}));
    EXPECT_EQ(Calls("SKF_EnumDev"), 2);
    EXPECT_EQ(fingerRefreshes, 1);
    EXPECT_EQ(skf.GMInfo.count, 3u);
    // After this refresh the table holds serials in place of the listed names such as "Dev A"; the
    // selection further down compares against them.
    EXPECT_EQ(skf.GMInfo.names[0], QByteArray("SIM0000000000001-A"));
    EXPECT_EQ(skf.GMInfo.names[2], QByteArray("SIM0000000000001-B") + QByteArray(14, 'x'));
    EXPECT_EQ(skf.AppLists[0].count, 2u);
    EXPECT_EQ(skf.CurrentApplication, App(0, 0));

    // Both A and B share their first 16 characters with the key's serial: the later one wins.
    skf.SkfSelectApplication(QStringLiteral("SIM0000000000001"));
    // Index 2 is the third device: the search does not stop at the match on device 0. The handle
    // selected is that device's first application.
    EXPECT_EQ(skf.CurrentApplication, App(2, 0));
    skf.SkfSelectApplication(QStringLiteral("OTHER"));
    EXPECT_EQ(skf.CurrentApplication, App(1, 0));
    skf.SkfSelectApplication(QStringLiteral("NO SUCH KEY"));
    EXPECT_EQ(skf.CurrentApplication, App(1, 0)) << "without a match the handle stays";
}

TEST_F(SkfFakeTest, RefreshWithSerialsGivesUpAfterTheSecondFailure)
{
    SetDevices(RAW("Dev A\0\0"));
    // Both tries fail, so the library's own code is returned after a single wait, and the
    // fingerprint state is left alone.
    Fn<void (*)(int, ULONG)>("SkfFake_FailEnumDev")(2, 0x0A000023);
    EXPECT_EQ(skf.SkfRefreshWithSerials(), 0x0A000023u);
    EXPECT_EQ(waits, std::vector<int>{1000});
    EXPECT_EQ(fingerRefreshes, 0);
}

TEST_F(SkfFakeTest, EntryPointAbsentFromALoadedLibrary)
{
    ULONG retry = 0;
    // Unlike the missing library case, the library is loaded here and just lacks this function;
    // the caller sees the same status for both.
    EXPECT_EQ(skf.SKF_VerifyPIN(nullptr, 1, "123456", &retry), SKF_ENTRY_MISSING);
}

// `reported` is the list length the library claims and `enrolledAt` the indexes marked as
// enrolled; the other two are the length and count the binding must arrive at.
struct FingerCase
{
    ULONG reported;
    std::vector<int> enrolledAt;
    ULONG listLength;
    ULONG enrolled;
};

// Adds the parameter to the existing fixture through WithParamInterface, since SkfFakeTest is not
// a parameterised one itself.
class SkfFingerInfoTest : public SkfFakeTest, public ::testing::WithParamInterface<FingerCase>
{
};

TEST_P(SkfFingerInfoTest, LengthRules)
{
    const FingerCase &c = GetParam();
    // The full 255 entries are handed over in each case, so marks beyond the claimed length are
    // really there and must be left out of the count.
    std::vector<BYTE> list(255, 0);
    for (int k : c.enrolledAt)
        list[size_t(k)] = 1;
    Fn<void (*)(const BYTE *, ULONG, ULONG)>("SkfFake_SetFingerList")(list.data(), ULONG(list.size()),
                                                                      c.reported);
    TSkfFingerInfo info;
    // A stale value, so the count has to be set afresh and not added to.
    info.enrolledCount = 99;
    ASSERT_EQ(skf.SkfGetFingerInfo(App(0, 0), 1, info), SAR_OK);
    EXPECT_EQ(info.listLength, c.listLength);
    EXPECT_EQ(info.enrolledCount, c.enrolled);
    EXPECT_EQ(info.counters[3], 4u);
}

// A reported length of 5 is read as 10, so indexes 0 to 9 count: 0 and 7 are in, 10 is not, giving
// 2. With 99 the length is also 10 and index 50 is dropped. With 100, index 99 is the last one
// counted. 1000 is cut to 255, where index 254 is still in.
INSTANTIATE_TEST_SUITE_P(Lengths, SkfFingerInfoTest,
                         ::testing::Values(FingerCase{5, {0, 7, 10}, 10, 2},      // 5 is read as 10
                                           FingerCase{0, {9}, 10, 1},             //
                                           FingerCase{99, {9, 50}, 10, 1},        // below 100: 10
                                           FingerCase{100, {0, 99, 100}, 100, 2}, // 100 as 100
                                           FingerCase{1000, {0, 254}, 255, 2}));  // never past the list

} // namespace

namespace {

// A bare library name is looked for beside the program first (the test program's folder holds
// the substitute library), as the original platform's library search does.
TEST(SkfLoadTest, BareNameIsFoundBesideTheProgram)
{
    TSkfBinding skf;
    // fileName() strips the folder, so loading can succeed only if the binding searches for the
    // library itself.
    EXPECT_TRUE(skf.Load(QFileInfo(QStringLiteral(SKF_FAKE)).fileName()));
    EXPECT_TRUE(skf.IsLoaded());
}

} // namespace

namespace {

enum class FileKind
{
    Fifo,
    Folder,
    Device,
    Missing,
    Text,
    OtherLibrary
};

struct UnusableCase
{
    const char *name;
    FileKind kind;
    // True changes what is checked: Load() must succeed and no error text is compared, but calls
    // still report a missing entry point.
    bool loads;         // a library that loads but has no SKF entry point
    const char *reason; // in the load error and on standard error
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// UnusableCase; without it, failures would show the struct as raw bytes.
void PrintTo(const UnusableCase &c, std::ostream *os)
{
    *os << c.name;
}

class SkfUnusableLibraryTest : public ::testing::TestWithParam<UnusableCase>
{
protected:
    // Returns a path of the wanted kind. Device and OtherLibrary point to existing files outside
    // the temporary folder, and Missing returns a name that nothing was created under. The checks
    // use EXPECT because ASSERT macros need a function returning void.
    QString Make(FileKind kind)
    {
        const QString path = dir.filePath(QStringLiteral("libskf.so"));
        switch (kind) {
        case FileKind::Fifo:
            // Nothing opens the writing end, so a plain open for reading would block; this is the
            // case the time limit in the test is for.
            EXPECT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            return path;
        case FileKind::Folder:
            EXPECT_TRUE(QDir().mkpath(path));
            return path;
        case FileKind::Device:
            return QStringLiteral("/dev/null");
        case FileKind::Missing:
            return path;
        case FileKind::Text: {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("not a library\n");
            return path;
        }
        case FileKind::OtherLibrary:
            return QStringLiteral(TOKEN_BIN_DIR "/libVantor.so");
        }
        return path;
    }
    // Belongs to the fixture object, so each case gets an empty folder and the fixed name
    // libskf.so cannot clash.
    QTemporaryDir dir;
};

// SKFLib naming something unusable: refused or failed once, at once (a FIFO must not block the
// program), said on standard error with the reason, remembered, and key searches do not wait
// for a second try of a library that cannot answer.
TEST_P(SkfUnusableLibraryTest, FailsOnceAtOnceAndSaysWhy)
{
    const UnusableCase &c = GetParam();
    const QString path = Make(c.kind);
    TSkfBinding skf;
    std::vector<int> waits;
    skf.Wait = [&](int ms) { waits.push_back(ms); };

    testing::internal::CaptureStderr();
    // Loading runs in a thread of its own so that a block can be noticed. The explicit async
    // policy matters: a deferred task would not start until get(), and wait_for() would not report
    // it as ready.
    auto loading = std::async(std::launch::async, [&] { return skf.Load(path); });
    const bool finished = loading.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Must come before get(), which would otherwise wait for the blocked loader for good. Opening
    // the writing end releases a reader; with O_NONBLOCK the open itself fails at once when nobody
    // is reading.
    if (!finished) {
        // Let a loader blocked in opening the FIFO go on, so the test can end.
        const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
    }
    const bool loaded = loading.get();
    // Capturing ends before the ASSERT below, which may leave the test and would otherwise leave
    // standard error redirected.
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(finished) << "loading blocked";
    EXPECT_EQ(loaded, c.loads);
    EXPECT_EQ(skf.IsLoaded(), c.loads);
    if (!c.loads) {
        EXPECT_TRUE(skf.LoadError().contains(QLatin1String(c.reason))) << skf.LoadError().toStdString();
        EXPECT_NE(errors.find("SKFLib " + path.toStdString() + ": " + c.reason), std::string::npos) << errors;
        // The substitute library would load on a fresh binding, so a refusal here can only come
        // from the remembered failure.
        EXPECT_FALSE(skf.Load(QStringLiteral(SKF_FAKE))) << "the failure is remembered";
    }
    // Holds for the library that did load too: without SKF functions it can answer no better than
    // one that is absent.
    EXPECT_EQ(skf.SkfRefreshWithSerials(), SKF_ENTRY_MISSING);
    EXPECT_TRUE(waits.empty()) << "no second try a second later";
}

// The last argument turns `name` into the test name, so names must be unique and made of letters,
// digits or underscores. The reason is empty for NoSkfFunctions because it is not read when
// `loads` is true.
INSTANTIATE_TEST_SUITE_P(
    Paths, SkfUnusableLibraryTest,
    ::testing::Values(UnusableCase{"Fifo", FileKind::Fifo, false, "not a regular file (a FIFO)"},
                      UnusableCase{"Folder", FileKind::Folder, false, "not a regular file (a folder)"},
                      UnusableCase{"Device", FileKind::Device, false, "not a regular file (a device)"},
                      UnusableCase{"Missing", FileKind::Missing, false, "not found"},
                      UnusableCase{"NotALibrary", FileKind::Text, false, "cannot be loaded"},
                      UnusableCase{"NoSkfFunctions", FileKind::OtherLibrary, true, ""}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
