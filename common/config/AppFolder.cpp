/*
 * Gathers what a program needs at start into one TStartConfig, where each step feeds the next:
 * APPInfo.ini gives CfgPath, CfgPath fixes the per-user folder, and the LanguageID stored there
 * picks a catalogue entry. The functions that take a const TStartConfig only read the result, so
 * LoadStartConfiguration has to run before them. They share loadedLanguage, an index into the
 * catalogue arrays or -1.
 */
#include "AppFolder.h"

#include "OpLog.h"

#include <QCoreApplication>
#include <QFileInfo>

QString AppFolder()
{
    QString dir = QCoreApplication::applicationDirPath();
    if (!dir.isEmpty() && !dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

void LoadStartConfiguration(TStartConfig &config, const QString &appFolder)
{
    // Starting from a fresh struct puts both language indexes back to -1, so a repeated call
    // cannot keep an index into an earlier catalogue.
    config = TStartConfig{};
    config.appFolder = appFolder;
    if (!config.appFolder.isEmpty() && !config.appFolder.endsWith(u'/'))
        config.appFolder += u'/';
    // A missing or unreadable file leaves every library path empty, so the token library cannot
    // start; say which file it was, as the start failure's message box does not.
    const QString appInfoPath = config.appFolder + QStringLiteral("APPInfo.ini");
    // A missing file also returns 0, so it needs the separate existence test below to be reported.
    if (ReadAPPInfo(appInfoPath, config.appInfo) != 0)
        ReportProblem(appInfoPath + QStringLiteral(": cannot be read"));
    else if (!QFileInfo::exists(appInfoPath))
        ReportProblem(appInfoPath + QStringLiteral(": not found"));
    ParsePidList(config.appInfo.PID, config.pidList);
    config.userFolder = BuildUserFolder(config.appInfo.CfgPath);
    config.userConfigPath = UserConfigFilePath(config.userFolder);
    ReadUserConfigInfo(config.userConfigPath, config.userConfig);
    ReadLanguageInfo(LanguageFilePath(config.appFolder, QStringLiteral("LanguageInfo.ini")),
                     config.languages);
    config.chosenLanguage = ChooseStartLanguage(config.languages, config.userConfig.LanguageID);
    // With catalogue identifiers 1033 and 2052, a user setting of 2052 gives index 1 for both
    // fields; a setting of 1036 leaves chosenLanguage at -1 and loads entry 0.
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

std::optional<QString> LoadedLanguageId(const TStartConfig &config)
{
    // Without this test, -1 would index outside the array.
    if (config.loadedLanguage < 0)
        return std::nullopt;
    return config.languages.LanguageID[config.loadedLanguage];
}

void RecordStartProviderLanguage(const TStartConfig &config)
{
    RecordProviderLanguage(config.appInfo.CSP_RootKey, config.appInfo.CSP_MainKey,
                           config.appInfo.CSP_LanguageKey, StartProviderLanguage(config));
}
