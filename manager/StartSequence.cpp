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
    if (start.loadedLanguage >= 0)
        config.languageFile =
            LanguageFilePath(start.appFolder, start.languages.LanguageFile[start.loadedLanguage]);
    if (chosenLanguage)
        *chosenLanguage = start.chosenLanguage;
    // The certificate dialog speaks the program's language: that of the loaded language file, or
    // the built-in Chinese when none was loaded.
    certview::setTextLanguage(
        start.loadedLanguage >= 0
            ? certview::textLanguageForId(start.languages.LanguageID[start.loadedLanguage])
            : certview::TextLanguage::Chinese);
    return config;
}

} // namespace manager
