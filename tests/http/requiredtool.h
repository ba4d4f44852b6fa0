#pragma once

// A test that needs an outside program (ffmpeg, Chromium, prlimit) skips when it
// is missing on a developer's machine, but fails under CI (CI=true), where the
// install script provides every tool: a skip there would pass a run that tested
// nothing.

#include <QtTest>

namespace httptest {

inline bool runningUnderCi()
{
    return qgetenv("CI") == "true";
}

} // namespace httptest

/// Skips the current test, or fails it under CI, when `available` is false.
#define LV_REQUIRE_TOOL(available, name)                                                                 \
    do {                                                                                                 \
        if (!(available)) {                                                                              \
            if (httptest::runningUnderCi())                                                              \
                QFAIL(name " is not installed, and CI runs must have it (see scripts/install-deps.sh)"); \
            QSKIP(name " is not installed");                                                             \
        }                                                                                                \
    } while (false)
