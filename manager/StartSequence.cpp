/*
 * Turns the loaded start settings into the manager's configuration and passes the loaded language
 * on to the certificate dialog.
 */
#include "StartSequence.h"

#include "AppFolder.h"
#include "CertificateFields.h"

namespace manager {

ManagerConfig ReadStartConfiguration(const QString &appFolder, int *chosenLanguage)
{
    TStartConfig start;
    LoadStartConfiguration(start, appFolder);
    ManagerConfig config;
    config.appFolder = start.appFolder;
    config.appInfo = start.appInfo;
    // A negative index names no catalogue entry and must not be used as a subscript; languageFile
    // and fingerVeinTexts then keep their defaults.
    if (start.loadedLanguage >= 0) {
        config.languageFile =
            LanguageFilePath(start.appFolder, start.languages.LanguageFile[start.loadedLanguage]);
        config.fingerVeinTexts = ReadFingerVeinTexts(config.languageFile);
    }
    if (chosenLanguage)
        *chosenLanguage = start.chosenLanguage;
    // The certificate dialog speaks the program's language.
    certview::setTextLanguageForLoaded(LoadedLanguageId(start));
    return config;
}

} // namespace manager
