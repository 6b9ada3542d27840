// TMainForm: the monitor's main window. It is never shown: it hosts the monitor logic
// (TrayMonitor), receives the commands addressed to the window class "tk8800_TrayIcon" and the
// settings request of `TokenTray --settings`, and applies the close rules.
#pragma once

#include "TrayMonitor.h"

#include <QWidget>

class QCloseEvent;

namespace monitor {

// Channel of the separate request that `TokenTray --settings` sends to the running monitor (not
// a command text: any text sent to the window class becomes a balloon).
inline const QString kSettingsChannel = QStringLiteral("tk8800_TraySettings");
inline const QString kSettingsRequest = QStringLiteral("Settings");

class TMainForm : public QWidget
{
    Q_OBJECT

public:
    // listen: receive commands and the settings request (the program; tests may leave it off).
    TMainForm(const MonitorConfig &config, MonitorParts parts, bool listen, QWidget *parent = nullptr);
    ~TMainForm() override;

    TrayMonitor &Monitor() { return *monitor_; }

    // The session ends (signal, session manager): SessionEnding is set and the window closes,
    // which ends the program through the destruction steps.
    void EndSession();

signals:
    // The close was allowed; the destruction steps have run.
    void Ended();

protected:
    // Allowed when ExitRequested or SessionEnding is set; otherwise refused, and the window
    // stays hidden.
    void closeEvent(QCloseEvent *event) override;

private:
    TrayMonitor *monitor_;
};

} // namespace monitor
