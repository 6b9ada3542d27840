/*
 * Turns the language catalogue and the language files into interface texts. ReadLanguageInfo fills
 * parallel arrays, ChooseStartLanguage turns the user's number into an index into them, and
 * LanguageFilePath with LoadLanguageFile brings that entry's texts into the shared text table. The
 * table is touched only after a file has passed every check, so a refused file leaves the current
 * texts whole. ReadFingerVeinTexts hands its words back to the caller and leaves the table alone.
 */
#include "LanguageInfoAPI.h"

#include "IniFile.h"
#include "OpLog.h"
#include "Registry.h"
#include "common/texts/InterfaceTexts.h"

namespace {
// Keys before this one (in load order) and P_Caption become one space when a file lacks them.
constexpr int kFirstEmptyWhenMissing = static_cast<int>(TextKey::Config_Form_Language);
// Adding or removing a TextKey ahead of Config_Form_Language shifts the boundary between space and
// empty text; the build then stops until the number is settled again.
static_assert(kFirstEmptyWhenMissing == 121);
bool HasKnownCaptionKey(const IniFile &ini, const QString &section)
{
    // One known key is enough, so a partly translated file still counts as a language file.
    for (int k = 0; k < kTextCount; ++k) {
        if (ini.contains(section, QLatin1String(TextKeyName(static_cast<TextKey>(k)))))
            return true;
    }
    return false;
}

} // namespace

int ReadLanguageInfo(const QString &path, TLanguageInfo &info)
{
    info = TLanguageInfo{};
    const IniFile ini(path);
    const QStringList sections = ini.sections();
    int n = 0;
    for (const QString &section : sections) {
        // Tested before the writes, so the last index used is 128 and n never passes the end of
        // the arrays.
        if (n >= TLanguageInfo::kMaxLanguages)
            break;
        info.LanguageID[n] = ini.readString(section, QStringLiteral("LanguageID"), QStringLiteral("1033"));
        info.LanguageName[n] =
            ini.readString(section, QStringLiteral("LnaguageName"), QStringLiteral("English"));
        info.LanguageFile[n] =
            ini.readString(section, QStringLiteral("LanguageFile"), QStringLiteral("EN_1033.lng"));
        info.LanguageCSP[n] = ini.readString(section, QStringLiteral("LanguageCSP"));
        ++n;
    }
    info.Count = n;
    return ini.status() == IniFile::Status::Unreadable ? 1 : 0;
}

bool LanguageIdValue(const QString &text, int *value)
{
    const QString t = text.trimmed();
    const qsizetype digitsFrom = (t.startsWith(u'-') || t.startsWith(u'+')) ? 1 : 0;
    // A lone sign has size 1 and digitsFrom 1, so it is refused here, as is text made only of
    // blanks.
    if (t.size() <= digitsFrom)
        return false;
    // Only the ASCII digits pass. "0x409" stops at the x, and a blank between digits is refused
    // too.
    for (qsizetype i = digitsFrom; i < t.size(); ++i) {
        if (t[i] < u'0' || t[i] > u'9')
            return false;
    }
    bool ok = false;
    // The digits can still overflow an int: "2147483648" fails here, and value keeps what the
    // caller had in it.
    const int v = t.toInt(&ok, 10);
    if (ok)
        *value = v;
    return ok;
}

int ChooseStartLanguage(const TLanguageInfo &info, int languageId)
{
    // Count is a plain public field, so it is bounded here to keep the loop inside the arrays
    // whatever it holds.
    const int n = qBound(0, static_cast<int>(info.Count), TLanguageInfo::kMaxLanguages);
    for (int i = 0; i < n; ++i) {
        int id = 0;
        // Identifiers are compared as numbers, so "01033" matches 1033. When two entries share an
        // identifier, the one earlier in the catalogue wins.
        if (LanguageIdValue(info.LanguageID[i], &id) && id == languageId)
            return i;
    }
    return -1;
}

QString LanguageFilePath(const QString &appFolder, const QString &fileName)
{
    return appFolder + QStringLiteral("Languages/") + fileName;
}

bool LoadLanguageFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    const IniFile ini(path);
    if (ini.status() != IniFile::Status::Ok)
        return false;
    const QString section = QStringLiteral("Caption");
    // A file that is no language file (random bytes, another INI file) would blank every text:
    // treat it as missing, so the texts stay as they are.
    const QString refused = !ini.isText() ? QStringLiteral("not a text file")
                            : !HasKnownCaptionKey(ini, section)
                                ? QStringLiteral("no [Caption] key of the interface texts")
                                : QString();
    if (!refused.isEmpty()) {
        WriteOpLog(QStringLiteral("language file refused: %1: %2").arg(path, refused));
        return false;
    }
    const QString space = QStringLiteral(" ");
    // Runs over the whole table rather than over the file's keys, so no text of a previously
    // loaded language remains. For missing keys, index 120 gets a space and index 121 the empty
    // text.
    for (int k = 0; k < kTextCount; ++k) {
        const auto key = static_cast<TextKey>(k);
        const QString name = QLatin1String(TextKeyName(key));
        QString text;
        if (ini.contains(section, name))
            text = ini.readString(section, name);
        else if (k < kFirstEmptyWhenMissing || key == TextKey::P_Caption)
            text = space;
        SetText(key, text);
    }
    return true;
}

QHash<int, QString> ReadFingerVeinTexts(const QString &path)
{
    QHash<int, QString> texts;
    if (path.isEmpty())
        return texts;
    // The INI reader tells a missing or unreadable file apart; either leaves no words.
    const IniFile ini(path);
    if (ini.status() != IniFile::Status::Ok)
        return texts;
    const QString section = QStringLiteral("FingerVein");
    for (int k = 0; k < kTextCount; ++k) {
        const QString name = QLatin1String(TextKeyName(static_cast<TextKey>(k)));
        // Testing for the key first keeps a key present with an empty value apart from an absent
        // one, which gets no entry.
        if (ini.contains(section, name))
            texts.insert(k, ini.readString(section, name));
    }
    return texts;
}

void RecordProviderLanguage(const QString &rootName, const QString &keyPath, const QString &valueName,
                            const QString &value)
{
    // A failure is silent by design.
    RegistryWriteString(RegistryRootFromName(rootName), keyPath, valueName, value);
}
