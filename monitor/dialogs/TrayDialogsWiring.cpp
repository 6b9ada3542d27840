/*
 * Connects the dialogs to a running tray monitor by handing them pointers to its own records and
 * callbacks for its key table.
 */
#include "TrayDialogsWiring.h"

#include "TrayDialogs.h"
#include "monitor/TrayMonitor.h"

namespace monitor {

TrayDialogs *InstallTrayDialogs(TrayMonitor &monitor)
{
    TrayDialogsContext context;
    context.gateway = &monitor.Gateway();
    context.appFolder = monitor.Config().appFolder;
    context.appInfo = &monitor.AppInfo();
    context.settings = &monitor.UserConfig();
    context.settingsPath = monitor.Config().userConfigPath;
    // The callbacks query the monitor at each call, so they follow keys that come and go. With no
    // key, firstKey gives null and firstKeySlot 0.
    context.keyCount = [&monitor] { return monitor.KeyCount(); };
    context.firstKey = [&monitor]() -> const TKeyInfo * {
        return monitor.KeyCount() > 0 ? &monitor.Key(0) : nullptr;
    };
    context.firstKeySlot = [&monitor]() -> int32_t {
        return monitor.KeyCount() > 0 ? monitor.KeySlot(0) : 0;
    };
    auto *dialogs = new TrayDialogs(std::move(context), &monitor);
    QObject::connect(dialogs, &TrayDialogs::LanguageChanged, &monitor, &TrayMonitor::ApplyMainTexts);
    monitor.SetDialogs(dialogs);
    return dialogs;
}

} // namespace monitor
