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
    QByteArray sm2;          // end entity issued by root with an SM2 public key
    QDateTime userNotBefore, userNotAfter;
};

// Built once per test program (key generation is the slow part).
const TestCerts &testCerts();
