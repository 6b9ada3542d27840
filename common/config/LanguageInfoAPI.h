// The language catalogue Languages/LanguageInfo.ini, the language files it names, and the
// provider's language setting in the registry.
#pragma once

#include <QHash>
#include <QString>
#include <array>
#include <cstdint>

struct TLanguageInfo
{
    static constexpr int kMaxLanguages = 129;
    // Entry i of each array belongs to language i (catalogue section i).
    std::array<QString, kMaxLanguages> LanguageID;   // decimal identifier as text, e.g. "2052"
    std::array<QString, kMaxLanguages> LanguageName; // shown in the language list
    std::array<QString, kMaxLanguages> LanguageFile; // file name in the Languages folder
    std::array<QString, kMaxLanguages> LanguageCSP;  // provider language value
    int32_t Count = 0;
};

// Reads every section of the catalogue, in file order, as one language: LanguageID (default
// "1033"), LnaguageName (spelled so in the file; default "English"), LanguageFile (default
// "EN_1033.lng") and LanguageCSP (default empty). Only the first kMaxLanguages sections are
// taken; further sections are ignored. A missing file gives a count of 0 and the result 0; a
// file that exists but cannot be read gives a count of 0 and the result 1.
int ReadLanguageInfo(const QString &path, TLanguageInfo &info);

// The identifier of a catalogue entry as a number: a decimal integer with optional sign.
// False for anything else ("0x409", "English", empty), which then matches no user setting.
bool LanguageIdValue(const QString &text, int *value);

// Index of the first language whose identifier equals languageId, or -1.
int ChooseStartLanguage(const TLanguageInfo &info, int languageId);

// appFolder (with trailing '/') + "Languages/" + fileName.
QString LanguageFilePath(const QString &appFolder, const QString &fileName);

// Loads the [Caption] section of a language file into the interface text table in load order.
// A key the file lacks becomes one space for the first 121 keys (K_Set_No .. UPINSet_Form_OldPIN)
// and for P_Caption, and the empty text for every other key; built-in texts are not restored.
// A missing or unreadable file (or an empty path) changes nothing and returns false. So does a
// file that is no language file: not text (invalid UTF-8 or UTF-16, NUL bytes) or without any
// [Caption] key of the interface text table; the operation log names the refused file.
bool LoadLanguageFile(const QString &path);

// The [FingerVein] section of a language file: the finger-vein wording of interface texts, by
// the TextKey value of each key the section has. Empty for a missing or unreadable file, an
// empty path or a file without the section.
QHash<int, QString> ReadFingerVeinTexts(const QString &path);

// Writes value as the string value valueName of the registry key keyPath under the root named
// rootName, creating the key when missing. The root names "HKEY_CURRENT_USER",
// "HKEY_LOCAL_MACHINE", "HKEY_USERS", "HKEY_CURRENT_CONFIG" and "HKEY_CLASSES_ROOT" are compared
// exactly; any other text means the current user's root. Nothing is reported when the key
// cannot be opened or created (also when keyPath is empty).
void RecordProviderLanguage(const QString &rootName, const QString &keyPath, const QString &valueName,
                            const QString &value);
