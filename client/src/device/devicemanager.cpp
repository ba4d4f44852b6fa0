#include "device/devicemanager.h"

DeviceManager::DeviceManager(QObject *parent) : QObject(parent)
{}
