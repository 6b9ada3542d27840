// Builds real certificates with OpenSSL for the certificate dialog's tests.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

struct TestCerts
{
    QByteArray root;         // self-signed CA, RSA 2048
    QByteArray intermediate; // CA issued by root, EC P-256
    QByteArray user;         // end entity issued by root, RSA 2048, every common extension
    QDateTime userNotBefore, userNotAfter;
};

// Built once per test program (key generation is the slow part).
const TestCerts &testCerts();
