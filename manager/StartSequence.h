// The configuration part of the manager's start: application information, user settings and
// the chosen language, read from the application folder in the documented order.
#pragma once

#include "ManagerConfig.h"

namespace manager {

// Reads APPInfo.ini, the user settings of the per-user folder named by CfgPath and the language
// catalogue, and loads the chosen language file into the interface text table (the first
// catalogue entry's file when no entry carries the user's LanguageID). Missing files leave the
// defaults and the built-in texts. appFolder ends with '/'.
ManagerConfig ReadStartConfiguration(const QString &appFolder, int *chosenLanguage = nullptr);

} // namespace manager
