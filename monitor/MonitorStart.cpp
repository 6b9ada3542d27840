/*
 * Loads the files the monitor starts from and reaches a monitor already running, through the
 * instance guard or the settings channel. No state is kept between the functions, so the main
 * window's configuration is read from disk separately.
 */
#include "MonitorStart.h"

#include "AppFolder.h"
#include "CertificateFields.h"
#include "Commands.h"
#include "InstanceGuard.h"
#include "MainForm.h"

namespace monitor {

void ReadStartConfiguration(const QString &appFolder)
{
    TStartConfig start;
    LoadStartConfiguration(start, appFolder);
    RecordStartProviderLanguage(start);
    // The root certificate question speaks the program's language.
    certview::setTextLanguageForLoaded(LoadedLanguageId(start));
}

MonitorConfig ReadMonitorConfig(const QString &appFolder)
{
    MonitorConfig config;
    config.appFolder = appFolder;
    config.userConfig = TUserConfigInfo{};
    ReadAPPInfo(appFolder + QStringLiteral("APPInfo.ini"), config.appInfo);
    // The user file's folder is built from CfgPath, so APPInfo.ini must be read before this.
    config.userConfigPath = UserConfigFilePath(BuildUserFolder(config.appInfo.CfgPath));
    ReadUserConfigInfo(config.userConfigPath, config.userConfig);
    return config;
}

bool AnotherMonitorRuns(TInstanceGuard &guard)
{
    return guard.CheckInstance(TInstanceRole::Monitor);
}

bool SendSettingsRequest()
{
    return SendCommand(kSettingsRequest, kSettingsChannel) == TCommandResult::Handled;
}

} // namespace monitor
