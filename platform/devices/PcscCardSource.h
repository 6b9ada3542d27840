// Card arrival and removal from PC/SC: a card going into or out of any reader pcscd knows, and
// readers that come and go (a USB token is a reader with its card inside). A worker thread waits
// in SCardGetStatusChange on every reader and on the \\?PnP?\Notification reader with no timeout,
// so nothing runs while nothing happens; the events are delivered on the thread that owns the
// source. Without pcscd the worker sleeps on an inotify watch of pcscd's socket folder and
// connects when the socket appears (pcscd started late, or restarted): no polling.
#pragma once

#include "DeviceEventSource.h"

#include <memory>

// pcscd's socket: $PCSCLITE_CSOCK_NAME when set (libpcsclite reads the same variable), else
// /run/pcscd/pcscd.comm.
QString PcscSocketPath();

class TPcscCardSource : public TDeviceEventSource
{
    Q_OBJECT
public:
    // Cards already in their readers when the source first reaches pcscd are taken as present
    // without an event (the programs' first key search finds them); cards found on any later
    // connection (pcscd started after the program, or restarted) are arrivals.
    explicit TPcscCardSource(QObject *parent = nullptr);
    // Stops the worker (SCardCancel). A worker stuck inside libpcsclite is left behind after a
    // second rather than holding up the program's exit; it touches nothing of this object.
    ~TPcscCardSource() override;

    // True once the source has read the readers' states on its current connection to pcscd:
    // from then on every card going in or out is an event.
    bool Following() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};
