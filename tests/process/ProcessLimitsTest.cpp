// Core dumps off: run in a child process, so that the test program keeps its own limits.
#include "ProcessLimits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(ProcessLimitsTest, DisableCoreDumpsSetsBothCoreLimitsToZero)
{
    struct rlimit before = {};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &before), 0);
    if (before.rlim_max == 0)
        GTEST_SKIP() << "core dumps are off already for this test run";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Start from core dumps allowed, so the call has something to turn off.
        struct rlimit allowed = {before.rlim_max, before.rlim_max};
        if (setrlimit(RLIMIT_CORE, &allowed) != 0)
            _exit(2);
        if (!platform::DisableCoreDumps())
            _exit(3);
        struct rlimit after = {};
        if (getrlimit(RLIMIT_CORE, &after) != 0)
            _exit(4);
        _exit(after.rlim_cur == 0 && after.rlim_max == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
