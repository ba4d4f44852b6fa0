#include "device/devicemanager.h"

DeviceManager::DeviceManager(QObject *parent)
    : QObject(parent)
{
}

// Placeholder until the platform's device manager exists: the DShow device
// manager provides this factory (and this definition goes away with it);
// until then there is no manager to return.
DeviceManager *DeviceManager::create(QObject *parent)
{
    Q_UNUSED(parent)
    return nullptr;
}
