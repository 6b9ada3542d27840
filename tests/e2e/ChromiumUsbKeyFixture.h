// The Chromium fixture on the simulated key's USB face: the monitor registers the key's own
// PKCS#11 module (a copy built without the sanitizers, which a browser can load), and the key goes
// in on the simulated bus.
#pragma once

#include "ChromiumProgramFixture.h"

namespace {

const QString kModuleDir = QStringLiteral(E2E_BROWSER_MODULE_DIR);

class ChromiumProgram : public ChromiumProgramFixture
{
protected:
    void MakeApplicationFolder(const QString &app) override
    {
        e2e::MakeBrowserAppFolder(app, kBin, kModuleDir);
    }
    QString ModuleLibrary() const override { return kModuleDir + QStringLiteral("/libsimtoken-pkcs11.so"); }
    bool PlugIn() override { return Simtoken({QStringLiteral("insert"), kDemoKey}) == 0; }
};

} // namespace
