#include "device/directshow/devicecontext.h"

#include "device/directshow/comutils.h"
#include "device/directshow/devicemonitor.h"

DeviceContext::DeviceContext()
    : m_monitor(new DeviceMonitor)
{
    setObjectName(QStringLiteral("DeviceContext"));
    start(QThread::InheritPriority);
}

DeviceContext::~DeviceContext()
{
    exit(0);
    wait();
    delete m_monitor;
}

void DeviceContext::run()
{
    utils::initializeCom();
    exec();
    utils::uninitializeCom();
}
