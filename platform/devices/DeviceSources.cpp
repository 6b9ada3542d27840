/*
 * Each call makes a new set of sources, handing parent to every constructor and returning plain
 * pointers.
 */
#include "DeviceSources.h"

#include "PcscCardSource.h"
#include "SimBusWatcher.h"
#include "UdevDeviceSource.h"

std::vector<TDeviceEventSource *> CreateDeviceEventSources(QObject *parent)
{
    return {new TUdevDeviceSource(parent), new TSimBusWatcher(SimBusFolder(), parent),
            new TPcscCardSource(parent)};
}
