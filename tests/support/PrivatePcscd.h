// A pcscd of the test's own with the virtual reader (vsmartcard-vpcd), and a tiny card for it.
// Only usable inside a private namespace (tests/device/in-pcsc-namespace.sh, which sets
// TOKEN_PCSC_PRIVATE=1, or scripts/pcscd-session.sh's private mode, PCSCD_SESSION=private): there
// /run/pcscd and the reader's TCP ports belong to the test alone.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTcpSocket>

#include <memory>

// Why PC/SC tests cannot run here; empty when they can.
QString PrivatePcscdUnavailable();

class PrivatePcscd
{
public:
    // The configuration (a copy of the vpcd reader file) goes into folder.
    explicit PrivatePcscd(const QString &folder);
    ~PrivatePcscd();

    // Starts pcscd and waits until its socket is there; false on failure.
    bool Start();
    // Ends it with SIGTERM (clean) or SIGKILL (its socket stays behind) and waits for the end.
    void Stop(bool kill = false);
    bool Running() const { return process_.state() != QProcess::NotRunning; }

    // The reader names vpcd gives its two readers, and their card ports.
    static QString ReaderName(int reader);
    static quint16 Port(int reader);

private:
    QString folder_;
    QProcess process_;
};

// A card for vpcd: connecting to the reader's port puts it in, closing takes it out. It answers
// vpcd's control codes (power off, power on, reset, get ATR) and refuses every command APDU with
// 6A82 (file not found), enough for pcscd to see a card.
class VpcdCard : public QObject
{
public:
    explicit VpcdCard(int reader, QObject *parent = nullptr);

    // Connects to the reader and waits until pcscd has asked for the ATR (the card is seen).
    bool Insert();
    void Remove();
    int AtrRequests() const { return atrRequests_; }

private:
    void Read();

    int reader_;
    QTcpSocket socket_;
    QByteArray pending_;
    int atrRequests_ = 0;
};
