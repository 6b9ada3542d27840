// What the whole-program tests on the card stack share: OpenSC's PKCS#11 module, the application
// libraries that name it, and putting a key's card into one of vsmartcard-vpcd's readers.
#pragma once

#include "ProgramTestSupport.h"

#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>

namespace e2e {

inline QString OpenScModule()
{
    return QStringLiteral(OPENSC_MODULE);
}

// Why a test on the card stack cannot run here; empty when it can. The pcscd the test talks to
// comes from scripts/pcscd-session.sh, which the test runs under.
inline QString CardStackUnavailable()
{
    if (!QFileInfo::exists(OpenScModule()))
        return QStringLiteral("OpenSC's module is not installed");
    if (qEnvironmentVariableIsEmpty("PCSCD_SESSION"))
        return QStringLiteral("not inside scripts/pcscd-session.sh");
    return {};
}

// APPInfo.ini's [APPLib] section for the card: OpenSC's module as PKCS11Lib and CSPLib, no SKF
// library (a PIV card has none).
inline QString CardAppLibSection()
{
    return QStringLiteral("[APPLib]\nPKCS11Lib=%1\nCSPLib=%1\nSKFLib=\nCSPName=opensc\n").arg(OpenScModule());
}

// An application folder for the card stack: the programs named, with APPInfo.ini's libraries for
// the card and a configuration folder of its own.
inline void MakeCardAppFolder(const QString &app, const QString &bin,
                              const QStringList &programs = {QStringLiteral("TokenTray")})
{
    MakeAppFolder(app, bin,
                  CardAppLibSection() +
                      QStringLiteral(
                          "[UserInfo]\nCfgPath=TokenTrayCard\n[APPFlag]\nPID=0x3000|0x3001\nRegCertMode=0\n"),
                  programs);
}

// Puts a key's card into a reader: `simtoken card insert`, run through simtoken (which returns
// the command's exit code) until it succeeds, as vpcd listens only once pcscd has loaded it.
inline bool InsertCard(const std::function<int(const QStringList &)> &simtoken, const QString &serial,
                       int reader, int waitMs)
{
    return QTest::qWaitFor(
        [&] {
            return simtoken({QStringLiteral("card"), QStringLiteral("insert"), serial,
                             QStringLiteral("--reader"), QString::number(reader)}) == 0;
        },
        waitMs);
}

} // namespace e2e
