// The behaviour of the fingerprint page and of the fingerprint login: the state refresh, enrol or
// delete one finger, delete all, unblock, test, learning and the login with a finger. The page
// and the login page bind their buttons to these; the window around them answers FingerHost.
#pragma once

#include "FingerSensor.h"
#include "FingerWording.h"

#include <QObject>
#include <QPixmap>

#include <array>

class TokenGatewayApi;

namespace manager {

// What the fingerprint functions ask of the window.
class FingerHost
{
public:
    virtual ~FingerHost() = default;
    // Owner of the dialogs and message boxes.
    virtual QWidget *FingerOwner() = 0;
    // Whether a key is chosen, its serial number and key slot index.
    virtual bool HasCurrentKey() = 0;
    virtual QByteArray CurrentSerial() = 0;
    virtual int CurrentSlot() = 0;
    // Whether the current key is logged in as user (key login state 2).
    virtual bool UserLoggedIn() = 0;
    // A finger login succeeded: key login state 2, the certificate page shown, the key's objects
    // reloaded and its certificate tree rebuilt.
    virtual void FingerLoggedIn() = 0;
};

class TFingerActions : public QObject
{
    Q_OBJECT

public:
    // capturesNeeded: FingerRegTimes; study: FingerStudy (above 0: learning after an enrolment).
    TFingerActions(FingerSensorApi &sensor, TokenGatewayApi &gateway, FingerHost &host,
                   const TFingerPictures &pictures, int capturesNeeded, int study, QObject *parent = nullptr);

    // Refresh the fingerprint state (user): the current key's application, its finger record,
    // the user finger count and the enrolled marks.
    void RefreshState();

    void FingerClicked(int finger); // AcFingerInput
    void DeleteAll();               // AcFingerDel
    void Unblock();                 // AcFingerUnlock
    // AcFingerTest; fingerPictures: the pictures of the page's ten buttons.
    void Test(const std::array<QPixmap, 10> &fingerPictures);
    void Study(); // AcFingerStudy
    void Logon(); // AcFingerlogon

    // The update rule of AcFingerlogon.
    bool LogonEnabled() const { return userFingerCount_ > 0; }
    int UserFingerCount() const { return userFingerCount_; }
    int LastFinger() const { return lastFinger_; }
    const TSkfFingerInfo &Info() const { return info_; }
    const std::array<bool, 10> &Marks() const { return marks_; }

signals:
    // The enrolled marks changed (after every refresh).
    void MarksChanged(const std::array<bool, 10> &marks);
    // After an enrolment or deletion: AcFingerTest and AcFingerDel enabled by the enrolled count.
    void EnrolledCountChanged(bool anyEnrolled);

private:
    void Message(const QString &text);
    // The refusals every sensor action shares, from the last refresh: no retries left, then no
    // finger enrolled. True when the action may go on.
    bool SensorUsable();
    HAPPLICATION App() { return sensor_.CurrentApplication(); }

    FingerSensorApi &sensor_;
    TokenGatewayApi &gateway_;
    FingerHost &host_;
    const TFingerPictures &pictures_;
    int capturesNeeded_;
    int study_;
    TSkfFingerInfo info_;
    int userFingerCount_ = 0;
    int lastFinger_ = 1;
    std::array<bool, 10> marks_{};
};

} // namespace manager
