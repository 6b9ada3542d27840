// Makes the device event sources a program listens to. Kept apart from the sources' common base so
// that the base knows none of its kinds.
#pragma once

#include "DeviceEventSource.h"

#include <vector>

// The sources every program uses: the udev monitor for real USB keys, the watcher of the
// simulated key's bus folder and the PC/SC card source. A source that cannot start stays quiet;
// it is still returned.
std::vector<TDeviceEventSource *> CreateDeviceEventSources(QObject *parent);
