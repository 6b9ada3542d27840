// What the manager window is started with: the application folder and the configuration read
// at start. The program fills it from the files beside the executable; tests fill it directly.
#pragma once

#include "APPInfoAPI.h"
#include "InterfaceTexts.h"
#include "common/gateway/TokenGateway.h"

#include <QString>

namespace manager {

struct ManagerConfig
{
    QString appFolder; // with a trailing '/'
    TAPPInfo appInfo;
    QString languageFile; // path of the language file loaded at start; empty when none
};

} // namespace manager
