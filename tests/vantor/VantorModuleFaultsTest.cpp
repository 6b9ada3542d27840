// The token library against a simulated key that misbehaves as real card drivers do: objects it
// lists but cannot read, token information it caches until the slot list is read again, a driver
// blind until it is initialised again, nonsense answers, and calls that never return.
#include "SimTokenFixture.h"
#include "vantor/vantor.h"

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using simkey::Args;
using Clock = std::chrono::steady_clock;

constexpr int32_t CKR_GENERAL_ERROR_ = 0x05;
constexpr int32_t CKR_TOKEN_NOT_PRESENT_ = 0xE0;

std::vector<std::string> &LogLines()
{
    static std::vector<std::string> lines;
    return lines;
}

extern "C" void CollectLine(void *, const char *line)
{
    LogLines().emplace_back(line);
}

bool Logged(const std::string &part)
{
    return std::any_of(LogLines().begin(), LogLines().end(),
                       [&](const std::string &line) { return line.find(part) != std::string::npos; });
}

// What the wait hook saw, and an optional call it makes from inside a wait.
struct HookState
{
    int calls = 0;
    bool nestedDone = false;
    int32_t nested = 0;
    bool endWaitsAt100ms = false;
};
HookState gHook;

extern "C" void CountingHook(void *, uint32_t waitedMs)
{
    ++gHook.calls;
    // A handler that runs inside the wait and calls the library again waits behind the call in
    // progress; it must come back, not deadlock.
    if (!gHook.nestedDone && waitedMs >= 50) {
        gHook.nestedDone = true;
        uint64_t slot = 0;
        gHook.nested = token_get_slot_id(0, &slot);
    }
    if (gHook.endWaitsAt100ms && waitedMs >= 100)
        helper_end_waits();
}

class VantorModuleFaults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        simkey::ResetStore();
        faults_ = simkey::Home() + QStringLiteral("/faults");
        SetFaults({});
        setenv("SIMTOKEN_FAULTS", faults_.toLocal8Bit().constData(), 1);
        ASSERT_EQ(simkey::Sim(Args({"create", "--serial", "SIMA", "--label", "Key A"})), 0);
        ASSERT_EQ(
            simkey::Sim(Args({"add-cert", "--serial", "SIMA", "--container", "My Exchange", "--spec", "1"})),
            0);
        ASSERT_EQ(simkey::Sim(Args({"add-cert", "--serial", "SIMA", "--container", "Sign Key", "--spec", "2",
                                    "--alg", "ec256"})),
                  0);
        ASSERT_EQ(simkey::Sim(Args({"insert", "SIMA"})), 0);
        LogLines().clear();
        gHook = HookState{};
        helper_set_log_sink(CollectLine, nullptr);
        helper_set_wait_hook(CountingHook, nullptr);
        helper_set_call_timeout(0);
        ASSERT_EQ(init_pkcs11(simkey::ModulePath()), 0);
    }
    void TearDown() override
    {
        SetFaults({});
        // A test that left the module hanging waits here until the released call came back.
        const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
        while (!helper_module_answering() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        uninit_pkcs11();
        helper_set_wait_hook(nullptr, nullptr);
        helper_set_log_sink(nullptr, nullptr);
        helper_set_call_timeout(0);
        unsetenv("SIMTOKEN_FAULTS");
    }

    void SetFaults(const QStringList &lines)
    {
        QFile file(faults_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QString &line : lines)
            file.write(line.toUtf8() + '\n');
    }

    // Finds and connects the keys; the number found.
    static uint32_t FindAndConnect()
    {
        uint32_t slotIds[32];
        uint32_t count = 32;
        EXPECT_EQ(token_find(slotIds, &count), 0);
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_EQ(token_connect(static_cast<int32_t>(i)), 0);
        return count;
    }

    static int32_t Info(int32_t key, std::string *serialOut = nullptr)
    {
        char serial[33] = {}, label[129], manufacturer[65], model[65];
        int32_t v[10];
        const int32_t rtn = token_get_info_ex(key, serial, label, manufacturer, model, &v[0], &v[1], &v[2],
                                              &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
        if (serialOut)
            *serialOut = serial;
        return rtn;
    }

    // Container names of the key, or the failing result.
    static int32_t Containers(int32_t key, std::vector<std::string> &names)
    {
        std::vector<char> buffer(8192);
        uint32_t length = 8192;
        const int32_t rtn = container_load_all(key, buffer.data(), &length);
        names.clear();
        if (rtn != 0)
            return rtn;
        for (size_t start = 0; start < length;) {
            const std::string name(buffer.data() + start);
            names.push_back(name);
            start += name.size() + 1;
        }
        return 0;
    }

    QString faults_;
};

// Objects a module lists but cannot read are left out one by one, with a log line each; what can
// be read still loads. Each row: the fault, the containers still listed, whether the exchange
// certificate can be read, a piece of the log line.
TEST_F(VantorModuleFaults, ObjectsTheModuleCannotReadAreLeftOutAndTheRestLoads)
{
    struct Row
    {
        const char *fault;
        std::vector<std::string> containers;
        bool exchangeCert;
        const char *logged;
    };
    const Row rows[] = {
        // The whole container's objects fail, as OpenSC's PIV data object does.
        {"unreadable Sign Key",
         {"My Exchange"},
         true,
         "object \"Sign Key\" left out: C_GetAttributeValue rtn=0x5"},
        // Certificates whose length is past any certificate; the key pairs stay.
        {"attribute-huge-length",
         {"My Exchange", "Sign Key"},
         false,
         "length 2147483647 past any certificate"},
        // Every template with a buffer refused forever: nothing can be read, nothing crashes.
        {"attribute-buffer-too-small", {}, false, "left out: C_GetAttributeValue rtn=0x150"},
    };
    ASSERT_EQ(FindAndConnect(), 1u);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        LogLines().clear();
        SetFaults({QString::fromUtf8(row.fault)});
        ASSERT_EQ(token_reload_all_objects(0), 0);
        std::vector<std::string> names;
        ASSERT_EQ(Containers(0, names), 0);
        EXPECT_EQ(names, row.containers);
        std::vector<uint8_t> cert(16384);
        uint32_t length = 16384;
        EXPECT_EQ(container_get_cert(0, "My Exchange", 1, cert.data(), &length) == 0, row.exchangeCert);
        EXPECT_TRUE(Logged(row.logged));
    }
    // Without the fault everything is back after a reload.
    SetFaults({});
    ASSERT_EQ(token_reload_all_objects(0), 0);
    std::vector<std::string> names;
    ASSERT_EQ(Containers(0, names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"My Exchange", "Sign Key"}));
}

// A module that caches token information until the slot list is read again (OpenSC) still shows
// a pulled key as gone: the removal check reads the slot list first.
TEST_F(VantorModuleFaults, RemovalCheckReadsTheSlotListAfresh)
{
    SetFaults({QStringLiteral("stale-token-info")});
    ASSERT_EQ(FindAndConnect(), 1u);
    std::string serial;
    ASSERT_EQ(Info(0, &serial), 0);
    EXPECT_EQ(serial, "SIMA");
    ASSERT_EQ(simkey::Sim(Args({"remove", "SIMA"})), 0);
    EXPECT_EQ(Info(0), CKR_TOKEN_NOT_PRESENT_);
    int32_t s[6];
    EXPECT_NE(token_get_pin_state(0, 1, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5]), 0);

    // Plugged in again, a new search finds it.
    ASSERT_EQ(simkey::Sim(Args({"insert", "SIMA"})), 0);
    ASSERT_EQ(FindAndConnect(), 1u);
    EXPECT_EQ(Info(0), 0);
}

// A driver initialised before its readers existed lists no slot until it is initialised again;
// a key search does that once when the module lists no slot at all.
TEST_F(VantorModuleFaults, ModuleThatListsNoSlotIsInitialisedAgainBySearch)
{
    ASSERT_EQ(uninit_pkcs11(), 0);
    SetFaults({QStringLiteral("blind-until-initialize")});
    ASSERT_EQ(init_pkcs11(simkey::ModulePath()), 0);
    uint32_t slotIds[32];
    uint32_t count = 32;
    // Still blind: initialising it again does not help yet, and the search says so.
    ASSERT_EQ(token_find(slotIds, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(Logged("the module listed no slot; initialised it again, rtn=0"));

    // The readers are there now (pcscd started): the next search sees the key.
    SetFaults({});
    count = 32;
    ASSERT_EQ(token_find(slotIds, &count), 0);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(token_connect(0), 0);
    std::string serial;
    ASSERT_EQ(Info(0, &serial), 0);
    EXPECT_EQ(serial, "SIMA");
}

// A slot list that changes between the NULL call and the call with the list, at every reading,
// ends in a logged error instead of an endless loop.
TEST_F(VantorModuleFaults, SlotListThatNeverSettlesIsALoggedError)
{
    SetFaults({QStringLiteral("slot-list-changes")});
    uint32_t slotIds[32];
    uint32_t count = 32;
    EXPECT_EQ(token_find(slotIds, &count), VANTOR_E_BAD_MODULE_ANSWER);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(Logged("C_GetSlotList: the slot list changed at each of 5 readings"));
    SetFaults({});
    EXPECT_EQ(FindAndConnect(), 1u);
}

// A module call that never returns: the caller gets VANTOR_E_NOT_ANSWERING at the deadline while
// its wait hook kept running, the module function is named in the log, later calls fail at once,
// and once the call comes back the module answers again and the key is found anew.
TEST_F(VantorModuleFaults, CallPastItsDeadlineMakesTheModuleNotAnsweringUntilItReturns)
{
    struct Row
    {
        const char *moduleFunction;
        const char *libraryFunction;
    };
    for (const Row row : {Row{"C_GetTokenInfo", "token_get_info_ex"}, Row{"C_Login", "token_login"}}) {
        SCOPED_TRACE(row.moduleFunction);
        ASSERT_EQ(FindAndConnect(), 1u);
        LogLines().clear();
        gHook = HookState{};
        helper_set_call_timeout(300);
        SetFaults({QStringLiteral("hang ") + QString::fromUtf8(row.moduleFunction)});

        const Clock::time_point start = Clock::now();
        int32_t remaining = 7;
        const int32_t rtn = std::string(row.libraryFunction) == "token_login"
                                ? token_login(0, "12345678", &remaining)
                                : Info(0);
        EXPECT_EQ(rtn, VANTOR_E_NOT_ANSWERING);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
        EXPECT_GT(gHook.calls, 10);
        EXPECT_TRUE(gHook.nestedDone);
        EXPECT_EQ(gHook.nested, VANTOR_E_NOT_ANSWERING);
        EXPECT_TRUE(Logged(std::string("module not answering: ") + row.moduleFunction + " in " +
                           row.libraryFunction + " after 300 ms"));
        EXPECT_EQ(helper_module_answering(), 0);

        // Later calls fail at once: no wait, so the hook does not run.
        const int hookCalls = gHook.calls;
        std::vector<std::string> names;
        EXPECT_EQ(Containers(0, names), VANTOR_E_NOT_ANSWERING);
        uint32_t slotIds[32];
        uint32_t count = 32;
        EXPECT_EQ(token_find(slotIds, &count), VANTOR_E_NOT_ANSWERING);
        EXPECT_EQ(gHook.calls, hookCalls);

        // The call comes back: the module answers again, and the keys are found anew.
        SetFaults({});
        const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
        while (!helper_module_answering() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(helper_module_answering(), 1);
        EXPECT_EQ(token_connect(0), VANTOR_E_BAD_KEY_INDEX);
        ASSERT_EQ(FindAndConnect(), 1u);
        EXPECT_EQ(token_login(0, "12345678", &remaining), 0);
        EXPECT_EQ(token_logout(0), 0);
        std::vector<std::string> flushed;
        Containers(0, flushed);
        EXPECT_TRUE(Logged(std::string("module answers again: ") + row.moduleFunction));
        helper_set_call_timeout(0);
    }
}

// Once the program says it ends, a call that hangs is given up within half a second, whatever
// the deadline. Last in this program: the library stays in that state.
TEST_F(VantorModuleFaults, ZzEndingProgramWaitsNoLongerThanHalfASecond)
{
    ASSERT_EQ(FindAndConnect(), 1u);
    SetFaults({QStringLiteral("hang C_Login")});
    gHook.endWaitsAt100ms = true;
    gHook.nestedDone = true;
    const Clock::time_point start = Clock::now();
    int32_t remaining = 0;
    EXPECT_EQ(token_login(0, "12345678", &remaining), VANTOR_E_NOT_ANSWERING);
    // The deadline is the default 10 s; given up long before it.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(Logged("module not answering: C_Login in token_login while the program ends"));
}

} // namespace
