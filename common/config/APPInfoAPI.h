// The application information file APPInfo.ini in the application folder: the installation's
// libraries, provider, per-user folder name, helper programs and supported USB product ids.
// Both programs read it once at start and never write it.
#pragma once

#include <QString>
#include <cstdint>

struct TAPPInfo
{
    // [APPLib]
    QString PKCS11Lib;
    QString CSPLib;
    QString SKFLib;
    QString CSPName;
    // [CSPLanguage]
    QString CSP_RootKey;
    QString CSP_MainKey;
    QString CSP_LanguageKey;
    // [UserInfo]
    QString CfgPath;
    QString Plugin;
    QString CloseAPP;
    // [APPFlag]
    QString APPName;
    QString OEMID;
    QString USBEnumString;
    QString PID;
    int32_t RegCertMode = 0;
    QString APPMgrName;
    QString APPMonName;
    int32_t FingerRegTimes = 0;
    int32_t FingerStudy = 0;
    // [APPLib] ModuleTimeout: milliseconds one call into the PKCS#11 module may take before the
    // key counts as not answering (a module that blocks for good must not freeze a window).
    int32_t ModuleTimeout = kDefaultModuleTimeout;
    static constexpr int32_t kDefaultModuleTimeout = 10000;
};

// Reads every key into info. A missing file is no failure: every field gets its default
// (empty texts, RegCertMode 0, FingerRegTimes 3, FingerStudy 0, ModuleTimeout 10000; a
// ModuleTimeout below 100 or above 600000 also reads as 10000) and the result is 0. A file
// that exists but cannot be read also leaves every field at its default, and returns 1.
int ReadAPPInfo(const QString &path, TAPPInfo &info);

// Up to kMaxPids USB product identifiers from the PID field.
struct TPidList
{
    static constexpr int kMaxPids = 33;
    int count = 0;
    uint32_t pids[kMaxPids] = {};
};

// Splits text at '|' (blanks around parts ignored). Each part is a decimal integer or a
// hexadecimal one after "0x", "0X" or "$". A part that is not such an integer, or lies outside
// 0..0xFFFF (a USB product identifier has 16 bits), is skipped and takes no place in the list;
// empty parts are skipped too. After kMaxPids identifiers the rest of the text is ignored.
void ParsePidList(const QString &text, TPidList &list);

// True when pid is one of the list's identifiers.
bool PidListContains(const TPidList &list, uint32_t pid);
