/*
 * The out-of-line destructor gives this polymorphic base a single home.
 */
#include "device/devicesettings.h"

DeviceSettings::DeviceSettings() = default;
DeviceSettings::~DeviceSettings() = default;
