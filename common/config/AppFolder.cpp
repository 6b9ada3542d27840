#include "AppFolder.h"

#include <QCoreApplication>

QString AppFolder()
{
    QString dir = QCoreApplication::applicationDirPath();
    if (!dir.isEmpty() && !dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

void LoadStartConfiguration(TStartConfig &config, const QString &appFolder)
{
    config = TStartConfig{};
    config.appFolder = appFolder;
    if (!config.appFolder.isEmpty() && !config.appFolder.endsWith(u'/'))
        config.appFolder += u'/';
    ReadAPPInfo(config.appFolder + QStringLiteral("APPInfo.ini"), config.appInfo);
    ParsePidList(config.appInfo.PID, config.pidList);
    config.userFolder = BuildUserFolder(config.appInfo.CfgPath);
    config.userConfigPath = UserConfigFilePath(config.userFolder);
    ReadUserConfigInfo(config.userConfigPath, config.userConfig);
    ReadLanguageInfo(LanguageFilePath(config.appFolder, QStringLiteral("LanguageInfo.ini")),
                     config.languages);
    config.chosenLanguage = ChooseStartLanguage(config.languages, config.userConfig.LanguageID);
    if (config.chosenLanguage >= 0)
        config.loadedLanguage = config.chosenLanguage;
    else if (config.languages.Count > 0)
        config.loadedLanguage = 0;
    if (config.loadedLanguage >= 0)
        LoadLanguageFile(
            LanguageFilePath(config.appFolder, config.languages.LanguageFile[config.loadedLanguage]));
}

QString StartProviderLanguage(const TStartConfig &config)
{
    return config.loadedLanguage >= 0 ? config.languages.LanguageCSP[config.loadedLanguage] : QString();
}

void RecordStartProviderLanguage(const TStartConfig &config)
{
    RecordProviderLanguage(config.appInfo.CSP_RootKey, config.appInfo.CSP_MainKey,
                           config.appInfo.CSP_LanguageKey, StartProviderLanguage(config));
}
