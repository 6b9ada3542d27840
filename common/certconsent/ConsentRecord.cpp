/*
 * Stores each answer as an integer under its fingerprint in one INI section, which both functions
 * address through the same constants.
 */
#include "common/certconsent/ConsentRecord.h"

#include "platform/ini/IniFile.h"

#include <QDir>

namespace {

constexpr const char *kConsentFile = "RootConsent.ini";
constexpr const char *kConsentSection = "RootConsent";

} // namespace

int RememberedRootConsent(const QString &userFolder, const QString &fingerprint)
{
    if (userFolder.isEmpty() || fingerprint.isEmpty())
        return -1;
    const int answer = IniReadInteger(QDir(userFolder).filePath(QLatin1String(kConsentFile)),
                                      QLatin1String(kConsentSection), fingerprint, -1);
    // Any other stored number, say 7, becomes -1, so it counts as neither trust nor refusal.
    return answer == 0 || answer == 1 ? answer : -1;
}

void RecordRootConsent(const QString &userFolder, const QString &fingerprint, bool trusted)
{
    if (userFolder.isEmpty() || fingerprint.isEmpty())
        return;
    IniFile file(QDir(userFolder).filePath(QLatin1String(kConsentFile)));
    // Writes just the two values the reader accepts, and saves only when setInteger returns true.
    if (file.setInteger(QLatin1String(kConsentSection), fingerprint, trusted ? 1 : 0))
        file.save();
}
