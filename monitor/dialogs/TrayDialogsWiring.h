// Puts the real dialogs into a tray monitor: the dialogs work on the monitor's own settings,
// application information and first key, and a saved language change makes the monitor apply
// its texts again (tray menu, tooltip).
#pragma once

namespace monitor {

class TrayDialogs;
class TrayMonitor;

// Creates the dialogs as a child of the monitor (they end with it) and installs them with
// TrayMonitor::SetDialogs.
TrayDialogs *InstallTrayDialogs(TrayMonitor &monitor);

} // namespace monitor
