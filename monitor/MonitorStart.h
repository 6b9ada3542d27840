// The monitor's start: configuration and language, provider language record, single instance,
// and the `--settings` request to a running monitor.
#pragma once

#include "TrayMonitor.h"

class TInstanceGuard;

namespace monitor {

// Reads APPInfo.ini, the user settings and the language catalogue of appFolder (ending with '/'),
// loads the chosen language (the first entry's when none matches the user's LanguageID) and
// records that entry's provider language in the registry.
void ReadStartConfiguration(const QString &appFolder);

// The main window's own copies: APPInfo.ini and UserConfig.ini read again.
MonitorConfig ReadMonitorConfig(const QString &appFolder);

// Single instance: true when another monitor runs (this one then ends silently).
bool AnotherMonitorRuns(TInstanceGuard &guard);

// Asks a running monitor to open its advanced settings. False when no monitor took the request.
bool SendSettingsRequest();

} // namespace monitor
