// Pieces shared by the tests of the simulated key's PKCS#11 module and SKF library: paths of the
// built programs, the `simtoken` command run as a process, the real PKCS#11 module loaded with
// dlopen, and the standard test key.
#pragma once

#include "store/KeyStore.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <dlfcn.h>
#include <string>

#include "simtoken/vendor.h"
#include <p11-kit/pkcs11.h>

namespace simtoken::test {

inline constexpr const char *kTestUserPin = "12345678";
inline constexpr const char *kTestSoPin = "admin1234";

inline std::string binPath(const char *name)
{
    return std::string(TOKEN_BIN_DIR) + "/" + name;
}

// Runs the `simtoken` command on the store in `home`; returns its exit code, output in `out`.
inline int runSimtoken(const QString &home, const QStringList &args, QString *out = nullptr,
                       QString *err = nullptr)
{
    QProcess p;
    p.start(QString::fromStdString(binPath("simtoken")), QStringList{"--home", home} + args);
    if (!p.waitForFinished(60000))
        return -1;
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The module is loaded once per test program, as a program would load it.
struct LoadedModule
{
    void *handle = nullptr;
    CK_FUNCTION_LIST_PTR f = nullptr;
    C_Vendor_GetPinInfo_t getPinInfo = nullptr;
    C_Vendor_SetTokenLabel_t setTokenLabel = nullptr;

    static LoadedModule &get()
    {
        static LoadedModule m;
        if (!m.handle) {
            m.handle = dlopen(binPath("libsimtoken-pkcs11.so").c_str(), RTLD_NOW | RTLD_LOCAL);
            if (m.handle) {
                auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m.handle, "C_GetFunctionList"));
                if (getList)
                    getList(&m.f);
                m.getPinInfo =
                    reinterpret_cast<C_Vendor_GetPinInfo_t>(dlsym(m.handle, "C_Vendor_GetPinInfo"));
                m.setTokenLabel =
                    reinterpret_cast<C_Vendor_SetTokenLabel_t>(dlsym(m.handle, "C_Vendor_SetTokenLabel"));
            }
        }
        return m;
    }
};

// A key with the test PINs and `retries` tries for each; keys with a sensor have fingers 1 and
// 2 enrolled.
inline KeyRecord testKeyRecord(const std::string &serial, Model model, std::uint32_t retries)
{
    KeyRecord k = makeKeyRecord(serial, model);
    k.label = ("Key " + serial).substr(0, kMaxLabelBytes);
    k.userPin.maxRetries = retries;
    k.soPin.maxRetries = retries;
    setPin(k.userPin, kTestUserPin); // also fills the retry counters
    setPin(k.soPin, kTestSoPin);
    if (hasSensor(model))
        k.fingers.enrolled[0] = k.fingers.enrolled[1] = true;
    return k;
}

} // namespace simtoken::test
