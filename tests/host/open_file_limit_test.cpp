/*
 * Checks that raising the open-file limit sets the soft limit to the hard one and reports both.
 */
#include "host/open_file_limit.h"

#include <gtest/gtest.h>

TEST(OpenFileLimit, TheSoftLimitRisesToTheHardOne) {
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit lowered = original;
    // Lowered to at most 256 so the rise shows; the original limits are restored at the end.
    lowered.rlim_cur = std::min<rlim_t>(original.rlim_max, 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const open_file_limit::TLimits limits = open_file_limit::RaiseToHard();

    rlimit now{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, original.rlim_max);
    EXPECT_EQ(limits.soft, original.rlim_max);
    EXPECT_EQ(limits.hard, original.rlim_max);
    setrlimit(RLIMIT_NOFILE, &original);
}
