#include "common/certreg/RegistrationOptions.h"

#include "common/config/APPInfoAPI.h"
#include "common/config/UserConfigInfoAPI.h"
#include "common/gateway/TokenGateway.h"

#include <QCoreApplication>
#include <QDir>

CertRegistrationOptions RegistrationOptionsFor(const TAPPInfo &appInfo)
{
    CertRegistrationOptions options;
    options.cspName = appInfo.CSPName;
    options.regCertMode = appInfo.RegCertMode;
    options.moduleLibrary = appInfo.PKCS11Lib;
    // A path with a folder but relative is taken from the application folder, as NSS programs
    // run from anywhere; a bare file name is searched by the loader as the token library does.
    if (options.moduleLibrary.contains(QLatin1Char('/')) && QDir::isRelativePath(options.moduleLibrary))
        options.moduleLibrary =
            QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(options.moduleLibrary);
    options.userFolder = BuildUserFolder(appInfo.CfgPath);
    return options;
}

bool RegCertModeRegisters(int32_t regCertMode, int32_t keySpec, int32_t keyAlgorithm)
{
    const bool ecc = keyAlgorithm == KeyAlgorithmECC;
    switch (regCertMode) {
    case 0:
        return true;
    case 1:
        return !ecc;
    case 2:
        return keySpec == KeySpecSignature && !ecc;
    default:
        return false;
    }
}
