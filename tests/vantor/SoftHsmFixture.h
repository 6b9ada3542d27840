// SoftHSM2 tokens provisioned with openssl and pkcs11-tool (make-softhsm-fixture.sh), shared by the
// token library and gateway tests. Created once per test program in its private folder.
#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <string>

namespace softhsm {

inline const char *ModulePath()
{
    return "/usr/lib/softhsm/libsofthsm2.so";
}

inline QString Root()
{
    static const QString root = [] {
        QString base = qEnvironmentVariable("TOKEN_TEST_ROOT");
        if (base.isEmpty())
            base = QDir::tempPath();
        return base + QStringLiteral("/softhsm");
    }();
    return root;
}

// Runs a program to its end; returns its exit code (-1 when it did not run).
inline int Run(const QString &program, const QStringList &args, QString *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(120000))
        return -1;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Provisions the tokens (once) and points SOFTHSM2_CONF at them; many adds the token with 70
// containers. Returns an error text or empty.
inline QString Provision(bool many = false)
{
    static QString error = [many] {
        QDir(Root()).removeRecursively();
        QString out;
        const int rc = Run(QStringLiteral("bash"),
                           {QStringLiteral(TOKEN_SOURCE_DIR "/tests/vantor/make-softhsm-fixture.sh"), Root(),
                            many ? QStringLiteral("many") : QString()},
                           &out);
        if (rc != 0)
            return QStringLiteral("fixture script failed (%1): %2").arg(rc).arg(out);
        setenv("SOFTHSM2_CONF", (Root() + QStringLiteral("/softhsm2.conf")).toLocal8Bit().constData(), 1);
        return QString();
    }();
    return error;
}

// pkcs11-tool on one token of the fixture.
inline int Pkcs11Tool(const QString &token, const QStringList &args)
{
    QStringList all = {QStringLiteral("--module"), QLatin1String(ModulePath()),
                       QStringLiteral("--token-label"), token};
    all += args;
    return Run(QStringLiteral("pkcs11-tool"), all);
}

inline QString Pki(const char *file)
{
    return Root() + QStringLiteral("/pki/") + QLatin1String(file);
}

} // namespace softhsm
