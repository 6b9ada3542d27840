// The user settings file UserConfig.ini in the per-user folder: the monitor's reactions to a
// key arrival and the interface language. Both programs read it; only the monitor writes it.
#pragma once

#include <QString>
#include <cstdint>

struct TUserConfigInfo
{
    int32_t URLOpenMode = 0;
    // The web address. The programs' 8-bit code page is UTF-8 on Linux, so every character
    // survives a write and a read (an unpaired surrogate becomes U+FFFD).
    QString URL;
    int32_t BrowserMode = 0;
    int32_t CertTips = 0;
    int32_t CertDay = 0;
    int32_t LanguageID = 0;
    int32_t DefaultPINMode = 0;

    bool operator==(const TUserConfigInfo &) const = default;
};

// The per-user folder for cfgPath, with exactly one trailing '/': the configuration base
// ($XDG_CONFIG_HOME when absolute, else $HOME/.config, else the user database's home + /.config)
// + cfgPath. Trailing delimiters ('/' or '\') of cfgPath are dropped; an empty cfgPath gives the
// base itself. The folder and its missing parents are created whenever the path is built;
// failure to create it is not reported (reading then gives defaults, writing fails).
QString BuildUserFolder(const QString &cfgPath);

// userFolder + "UserConfig.ini".
QString UserConfigFilePath(const QString &userFolder);

// Reads the seven keys of [UserConfig]. A missing file is no failure: every field gets its
// default (DefaultPINMode 1, everything else 0 or empty) and the result is 0. A file that exists
// but cannot be read also gives the defaults and returns 1.
int ReadUserConfigInfo(const QString &path, TUserConfigInfo &info);

// Writes the seven keys (integers as decimal text), keeping the rest of the file. All keys are
// written in one atomic replacement of the file, so a failure leaves the old file whole.
// Returns 0, or 1 when the write failed (unwritable folder, unreadable old file, or a URL with
// a line break, which would break the file's structure).
int WriteUserConfigInfo(const QString &path, const TUserConfigInfo &info);
