// What the manager window is started with: the application folder and the configuration read
// at start. The program fills it from the files beside the executable; tests fill it directly.
#pragma once

#include "APPInfoAPI.h"
#include "InterfaceTexts.h"
#include "common/gateway/TokenGateway.h"

#include <QFileInfo>
#include <QHash>
#include <QString>

namespace manager {

struct ManagerConfig
{
    QString appFolder; // with a trailing '/'
    TAPPInfo appInfo;
    QString languageFile; // path of the language file loaded at start; empty when none
    // That file's finger-vein wording (ReadFingerVeinTexts), by TextKey value; empty when none.
    QHash<int, QString> fingerVeinTexts;

    // The tray monitor the window starts: APPMonName in the application folder; empty when no
    // name is set or no such file is there.
    QString MonitorProgramPath() const
    {
        const QString name = appInfo.APPMonName.trimmed();
        const QString path = appFolder + name;
        return !name.isEmpty() && QFileInfo(path).isFile() ? path : QString();
    }
};

} // namespace manager
