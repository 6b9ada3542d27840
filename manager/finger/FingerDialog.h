// What the four sensor dialogs share: the status line `LMsg` (blue for progress and success, red
// for failure), the picture `Image1` (success, failure, or the animated invitation restarted at
// 500 % speed), the start timer `Trun`, the close countdown `TClose` and the sensor polling that
// keeps the window responsive.
#pragma once

#include "FingerSensor.h"
#include "FingerWording.h"

#include <QDialog>
#include <QTimer>
#include <functional>
#include <initializer_list>

class QHBoxLayout;
class QLabel;
class QMovie;
class QProgressBar;
class QPushButton;

namespace manager {

class TFingerDialog : public QDialog
{
    Q_OBJECT

public:
    TFingerDialog(FingerSensorApi &sensor, const TFingerPictures &pictures, HAPPLICATION application,
                  ULONG userType, QWidget *parent);
    ~TFingerDialog() override;

    // True while a sensor call is awaited.
    bool Busy() const { return busy_; }

protected:
    enum class Picture
    {
        Ok,
        Error,
        Animated
    };
    enum class Tone
    {
        Progress, // blue, also success
        Failure   // red
    };

    // The dialog's parts, named as the accessibility tree and the tests find them.
    static QLabel *MakeInfoLine(QWidget *parent, bool wordWrap = true);
    // A bar from 0 to maximum that shows no value until one is set.
    static QProgressBar *MakeProgressBar(QWidget *parent, int maximum);
    // The buttons right-aligned in one row.
    static QHBoxLayout *ButtonRow(std::initializer_list<QPushButton *> buttons);
    QLabel *MakeStatusLine(QWidget *parent);
    QLabel *MakePicture(QWidget *parent, QSize size);
    QPushButton *MakeButton(const char *name, QWidget *parent);
    void SetStatus(const QString &text, Tone tone);
    void ShowPicture(Picture picture);
    // Calls the sensor until it answers something else than "in progress", waiting 200 ms with
    // window messages running between calls. Ends early (with the last status) when the dialog
    // was asked to close meanwhile.
    ULONG Poll(const std::function<ULONG()> &call);
    // Waits with messages running until done() is true or the dialog was asked to close.
    void WaitUntil(const std::function<bool()> &done);
    // The countdown of the close button: count 5 when shown; each tick with a non-zero count
    // shows "Close(n)" and lowers it, a tick at 0 closes the dialog with result OK.
    void StartCountdown() { TClose->start(); }
    void SetCountdown(int count) { closeCount_ = count; }
    // Called by the first tick of Trun.
    virtual void Run() = 0;
    // Whether closing from the title bar or with Escape is refused while busy; the dialogs whose
    // wait can be ended early (the sensor polls) end it and then close.
    bool CloseRequested() const { return closeRequested_; }
    // After a wait: closes the dialog (result Cancel) when closing was asked for meanwhile.
    bool CloseIfRequested();

    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

    FingerSensorApi &sensor_;
    const TFingerPictures &pictures_;
    HAPPLICATION app_;
    ULONG userType_;

    QLabel *LMsg = nullptr;
    QLabel *Image1 = nullptr;
    QPushButton *btnCancel = nullptr;
    QTimer *Trun = nullptr;
    QTimer *TClose = nullptr;

private:
    void OnCloseTick();

    QMovie *movie_ = nullptr;
    int closeCount_ = 5;
    bool busy_ = false;
    bool sizedForFont_ = false;
    bool closeRequested_ = false;
};

} // namespace manager
