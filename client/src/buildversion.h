#pragma once

// The release number this program was built as.

#include "common/version.h"

/// Defined in buildversion.cpp from the project's version. A program linked
/// with its own definition is that release instead (the update tests build the
/// viewer as a later release this way).
utils::Version buildVersion();
