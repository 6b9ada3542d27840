/*
 * Reads the application's settings from an INI file into a TAPPInfo, and separately parses and
 * searches lists of PIDs. ReadAPPInfo does not call the list functions; a TPidList is a fixed
 * array whose count tells how many slots are in use, filled by ParsePidList and queried by
 * PidListContains.
 */
#include "APPInfoAPI.h"

#include "IniFile.h"

// Overwrites the fields it reads even when it returns 1 for an unreadable file; 0 means the file
// could be read, not that the keys were present.
int ReadAPPInfo(const QString &path, TAPPInfo &info)
{
    const IniFile ini(path);
    // An unreadable file reads as an empty one, so the fields still get their defaults.
    const auto s = [&](const char *section, const char *key) {
        return ini.readString(QLatin1String(section), QLatin1String(key));
    };
    const auto i = [&](const char *section, const char *key, int def) {
        return ini.readInteger(QLatin1String(section), QLatin1String(key), def);
    };
    info.PKCS11Lib = s("APPLib", "PKCS11Lib");
    info.CSPLib = s("APPLib", "CSPLib");
    info.SKFLib = s("APPLib", "SKFLib");
    info.CSPName = s("APPLib", "CSPName");
    info.CSP_RootKey = s("CSPLanguage", "CSP_RootKey");
    info.CSP_MainKey = s("CSPLanguage", "CSP_MainKey");
    info.CSP_LanguageKey = s("CSPLanguage", "CSP_LanguageKey");
    info.CfgPath = s("UserInfo", "CfgPath");
    info.Plugin = s("UserInfo", "Plugin");
    info.CloseAPP = s("UserInfo", "CloseAPP");
    info.APPName = s("APPFlag", "APPName");
    info.OEMID = s("APPFlag", "OEMID");
    info.USBEnumString = s("APPFlag", "USBEnumString");
    info.PID = s("APPFlag", "PID");
    info.RegCertMode = i("APPFlag", "RegCertMode", 0);
    info.APPMgrName = s("APPFlag", "APPMgrName");
    info.APPMonName = s("APPFlag", "APPMonName");
    info.FingerRegTimes = i("APPFlag", "FingerRegTimes", 3);
    info.FingerStudy = i("APPFlag", "FingerStudy", 0);
    info.ModuleTimeout = i("APPLib", "ModuleTimeout", TAPPInfo::kDefaultModuleTimeout);
    // An out-of-range value is replaced by the default, not moved to the nearest limit: 50 gives
    // the default, not 100.
    if (info.ModuleTimeout < 100 || info.ModuleTimeout > 600000)
        info.ModuleTimeout = TAPPInfo::kDefaultModuleTimeout;
    return ini.status() == IniFile::Status::Unreadable ? 1 : 0;
}

// Bad parts are skipped without using a slot, so "5|70000|6" stores 5 and 6. Duplicates are kept,
// and parts after the list is full are ignored.
void ParsePidList(const QString &text, TPidList &list)
{
    list = TPidList{};
    const QStringList parts = text.split(u'|');
    for (const QString &part : parts) {
        if (list.count >= TPidList::kMaxPids)
            break;
        int value = 0;
        if (!ParseIniInteger(part, &value) || value < 0 || value > 0xFFFF)
            continue;
        list.pids[list.count++] = static_cast<uint32_t>(value);
    }
}

bool PidListContains(const TPidList &list, uint32_t pid)
{
    // Limits count to the array's bounds, so a negative or too large count cannot make the loop
    // read outside pids.
    const int n = list.count < 0 ? 0 : (list.count > TPidList::kMaxPids ? TPidList::kMaxPids : list.count);
    for (int k = 0; k < n; ++k) {
        if (list.pids[k] == pid)
            return true;
    }
    return false;
}
