// The application folder and the configuration start shared by both programs: application
// information, user settings, language catalogue and the start language.
#pragma once

#include "APPInfoAPI.h"
#include "LanguageInfoAPI.h"
#include "UserConfigInfoAPI.h"

#include <QString>
#include <optional>

// The folder of the running executable, with a trailing '/' (empty before the application
// object exists).
QString AppFolder();

struct TStartConfig
{
    QString appFolder; // with trailing '/'
    TAPPInfo appInfo;
    TPidList pidList;       // parsed from appInfo.PID
    QString userFolder;     // per-user folder, with trailing '/'
    QString userConfigPath; // userFolder + "UserConfig.ini"
    TUserConfigInfo userConfig;
    TLanguageInfo languages;
    int chosenLanguage = -1; // ChooseStartLanguage result: matching language or -1
    int loadedLanguage = -1; // language whose file was loaded: chosenLanguage, else 0, else -1
};

// Start of both programs: reads appFolder + "APPInfo.ini", builds the per-user folder from
// CfgPath (creating it) and reads UserConfig.ini there, reads the catalogue
// appFolder + "Languages/LanguageInfo.ini", chooses the start language by the user setting
// LanguageID and loads its language file (that of language 0 when none matched; nothing when
// the catalogue is empty, so the built-in texts stay). Missing files give defaults.
void LoadStartConfiguration(TStartConfig &config, const QString &appFolder = AppFolder());

// The catalogue identifier (LanguageID) of the language whose file was loaded; none when no file
// was loaded.
std::optional<QString> LoadedLanguageId(const TStartConfig &config);

// The provider language of the start language: LanguageCSP of loadedLanguage, empty when the
// catalogue is empty.
QString StartProviderLanguage(const TStartConfig &config);

// The monitor's start step: records StartProviderLanguage under CSP_RootKey, CSP_MainKey and
// CSP_LanguageKey of the application information. Failure is silent.
void RecordStartProviderLanguage(const TStartConfig &config);
