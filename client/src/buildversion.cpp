/*
 * Turns the four compile-time version numbers into one utils::Version.
 */
#include "buildversion.h"

utils::Version buildVersion()
{
    return utils::makeVersion(LUMIVANE_VERSION_MAJOR, LUMIVANE_VERSION_MINOR, LUMIVANE_VERSION_PATCH,
                              LUMIVANE_VERSION_BUILD);
}
