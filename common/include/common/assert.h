#pragma once

#include <QtGlobal>

/// Internal consistency check that stays active in released builds: a failing
/// check ends the program through the fatal path of the message handler.
#define LV_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : qFatal("Assertion failed: %s, line %d", __FILE__, __LINE__))
