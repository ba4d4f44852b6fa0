/*
 * Binds the abstract interface to one concrete manager, newly created per call.
 */
#include "device/devicemanager.h"

#include "device/directshow/dshowdevicemanager.h"

DeviceManager::DeviceManager(QObject *parent) : QObject(parent)
{}

DeviceManager *DeviceManager::create(QObject *parent)
{
    return new DShowDeviceManager(parent);
}
