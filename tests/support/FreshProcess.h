// Checks of state that only a process of its own still has untouched (what
// nothing has initialised yet), run in a fresh copy of the test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

using FreshCheck = std::function<void(bool ok, const char* what)>;

// Runs `checks` in a new process started from the test program, giving them
// a check that names each failure on standard error; expects none.
inline void expectInAFreshProcess(const std::function<void(const FreshCheck&)>& checks)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int failures = 0;
            checks([&](bool ok, const char* what) {
                if (!ok) {
                    std::fprintf(stderr, "failed: %s\n", what);
                    ++failures;
                }
            });
            std::exit(failures);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}
