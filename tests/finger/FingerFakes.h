// Scripted stand-ins for the fingerprint tests: a sensor that answers from queues, the shared
// fake gateway set up for finger logins, and a window side that records what the actions ask.
#pragma once

#include "FakeTokenGateway.h"
#include "FingerActions.h"
#include "FingerSensor.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace fingertest {

// Replaces the sensor, the gateway and the window side of a finger login with objects a test
// controls. The test first fills the sensor's queues and status fields, then lets the code under
// test poll, and last reads back what was recorded. Enrolling and deleting also change the
// sensor's finger list, so a later GetFingerInfo shows their effect. OnModal covers dialogs that
// block their caller, by acting from inside the dialog's own event loop.
inline HAPPLICATION FakeApp()
{
    return reinterpret_cast<HAPPLICATION>(static_cast<uintptr_t>(0x5A5A));
}

class FakeSensor : public manager::FingerSensorApi
{
public:
    // Sensor answers: (status, value) pairs, one per poll; an empty queue answers "in progress".
    std::deque<std::pair<ULONG, ULONG>> enroll;
    std::deque<std::pair<ULONG, ULONG>> test;
    ULONG enrollInit = SAR_OK;
    ULONG verifyInit = SAR_OK;
    ULONG unblock = SAR_OK;
    ULONG deleteStatus = SAR_OK;
    ULONG infoStatus = SAR_OK;
    ULONG devices = 1;
    ULONG gen = SAR_OK;
    std::array<BYTE, 8> request{0x01, 0xAB, 0x00, 0x10, 0xFE, 0x7C, 0x80, 0x09};
    ULONG unblockPin = SAR_OK;

    // The key's finger record as SKF_GetFingerInfo reports it.
    std::array<BYTE, 255> list{};
    // Not handed out as it stands: GetFingerInfo reports any value below 100 as 10 and cuts larger
    // ones to 255.
    ULONG reportedLength = 10;
    ULONG retries = 5;

    // What was asked.
    std::vector<ULONG> deleted;
    ULONG fingerMode = 0;
    int enrollPolls = 0;
    int testPolls = 0;
    int infoReads = 0;
    QByteArray selected;
    std::vector<BYTE> response;
    ULONG responseLength = 0;
    std::function<void()> onPoll;
    std::function<void()> onInit;

    // Replaces the whole list by flags: finger f sets entry f - 1, so {1, 10} sets entries 0 and
    // 9. The index is not checked, so f must be at least 1.
    void SetFlags(std::initializer_list<int> fingers)
    {
        list.fill(0);
        reportedLength = 10;
        for (int f : fingers)
            list[static_cast<size_t>(f - 1)] = 1;
    }

    HAPPLICATION CurrentApplication() override { return FakeApp(); }
    void SelectApplication(const QByteArray &serial) override { selected = serial; }
    ULONG Refresh() override { return devices ? SAR_OK : SKF_NO_DEVICE; }
    ULONG DeviceCount() override { return devices; }
    ULONG GetDevInfo(int, DEVINFO &) override { return SAR_OK; }
    ULONG GetFingerInfo(HAPPLICATION, ULONG, TSkfFingerInfo &info) override
    {
        ++infoReads;
        info = TSkfFingerInfo{};
        info.listLength = 255;
        // A failing read leaves the reset record with length 255, not the entries of an earlier
        // read.
        if (infoStatus != SAR_OK)
            return infoStatus;
        std::copy(list.begin(), list.end(), info.list);
        info.counters[3] = retries;
        info.listLength = reportedLength < 100 ? 10 : std::min<ULONG>(reportedLength, 255);
        // Counts within the reported length, so with length 10 an entry at position 10 or later is
        // copied but not counted.
        for (ULONG k = 0; k < info.listLength; ++k)
            info.enrolledCount += info.list[k] != 0;
        return SAR_OK;
    }
    ULONG SetFingerMode(int, ULONG captures) override
    {
        fingerMode = captures;
        return SAR_OK;
    }
    ULONG EnrollFingerInit(HAPPLICATION, ULONG, ULONG) override { return enrollInit; }
    ULONG EnrollFinger(HAPPLICATION, ULONG, ULONG finger, ULONG *captures) override
    {
        ++enrollPolls;
        // The hook runs before the queue is looked at, so it can still push the answer to this
        // very poll.
        if (onPoll)
            onPoll();
        if (enroll.empty())
            return SAR_FINGER_IN_PROGRESS;
        // Copied, not bound by reference, because pop_front destroys the element while status and
        // count are still needed.
        const auto [status, count] = enroll.front();
        enroll.pop_front();
        *captures = count;
        if (status == SAR_OK)
            list[finger - 1] = 1;
        return status;
    }
    ULONG VerifyFingerInit(HAPPLICATION, ULONG) override
    {
        if (onInit)
            onInit();
        return verifyInit;
    }
    ULONG TestFinger(HAPPLICATION, ULONG, ULONG *finger) override
    {
        ++testPolls;
        if (onPoll)
            onPoll();
        if (test.empty())
            return SAR_FINGER_IN_PROGRESS;
        const auto [status, value] = test.front();
        test.pop_front();
        *finger = value;
        return status;
    }
    ULONG DeleteFinger(HAPPLICATION, ULONG, ULONG finger) override
    {
        // Recorded before the status is looked at, so a refused deletion shows up too.
        deleted.push_back(finger);
        if (deleteStatus == SAR_OK && finger >= 1 && finger <= 10)
            list[finger - 1] = 0;
        return deleteStatus;
    }
    ULONG UnblockFinger(HAPPLICATION, ULONG) override { return unblock; }
    ULONG GenRemoteUnblockRequest(HAPPLICATION, BYTE *out, ULONG length) override
    {
        // Copies at most the 8 bytes that request holds; when gen is an error the caller's buffer
        // stays untouched.
        if (gen == SAR_OK)
            std::copy(request.begin(), request.begin() + std::min<ULONG>(length, 8), out);
        return gen;
    }
    ULONG RemoteUnblockPIN(HAPPLICATION, const BYTE *bytes, ULONG length, ULONG *) override
    {
        // The stored bytes stop at 64, while responseLength keeps the length exactly as passed.
        response.assign(bytes, bytes + std::min<ULONG>(length, 64));
        responseLength = length;
        return unblockPin;
    }
};

// The shared fake gateway with four keys that take any PIN (a finger login sends an empty one);
// a test scripts the login's answer with failing["token_login"].
class FakeGateway : public FakeTokenGateway
{
public:
    FakeGateway()
    {
        for (int slot = 0; slot < 4; ++slot) {
            Key key = MakeKey(QStringLiteral("SIM000000000000%1").arg(slot));
            key.anyPin = true;
            keys.push_back(key);
        }
    }
};

class FakeHost : public manager::FingerHost
{
public:
    QWidget window;
    bool loggedIn = false;
    bool hasKey = true;
    int fingerLogins = 0;

    QWidget *FingerOwner() override { return &window; }
    bool HasCurrentKey() override { return hasKey; }
    QByteArray CurrentSerial() override { return QByteArrayLiteral("SIM0000000000002"); }
    int CurrentSlot() override { return 1; }
    bool UserLoggedIn() override { return loggedIn; }
    void FingerLoggedIn() override
    {
        // Counted as well as flagged, so a login announced twice can be told from one.
        ++fingerLogins;
        loggedIn = true;
    }
};

// Runs action on the next modal dialog of type T once it is open (checked every 50 ms).
template <typename T> void OnModal(std::function<void(T *)> action)
{
    // Call this before the code that opens the dialog, since a modal exec() does not return until
    // the dialog closes. The timer has no parent and deletes itself after the dialog is found.
    auto *timer = new QTimer;
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget())) {
            // Stopped before action runs, because action may start an event loop in which the next
            // tick would find the same dialog again. deleteLater is needed as the timer is still
            // emitting its own signal.
            timer->stop();
            timer->deleteLater();
            action(dialog);
        }
    });
    timer->start();
}

} // namespace fingertest
