#include "MainForm.h"

#include "Commands.h"
#include "InstanceNames.h"
#include "common/ui/Accessibility.h"

#include "common/gateway/ModuleWaits.h"

#include <QCloseEvent>
#include <QTimer>

namespace monitor {

TMainForm::TMainForm(const MonitorConfig &config, MonitorParts parts, bool listen, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("MainForm"));
    // Never shown: left out of what assistive technology reads (its title would name it there).
    a11y::HideFromAssistiveTechnology(this);
    monitor_ = new TrayMonitor(config, std::move(parts), this);
    connect(monitor_, &TrayMonitor::CloseRequested, this, &QWidget::close);
    if (listen) {
        // The monitor compares command texts in lower case; every text reaches HandleCommand.
        auto *commands = new TCommandReceiver(kMonitorClassName, TCommandMatch::LowerCase, this);
        commands->OnOther([this](const QString &text) { monitor_->HandleCommand(text); });
        commands->Listen();
        auto *settings = new TCommandReceiver(kSettingsChannel, TCommandMatch::Exact, this);
        // Opened after the request is acknowledged: the dialog is modal and the sender waits.
        settings->On(kSettingsRequest, [this] {
            QTimer::singleShot(0, monitor_, [this] { monitor_->OpenSettingsRequest(); });
        });
        settings->Listen();
    }
}

TMainForm::~TMainForm()
{
    monitor_->Shutdown();
}

void TMainForm::EndSession()
{
    // A module call in progress must not hold the session's end for its whole deadline.
    TokenGateway::EndModuleWaits();
    monitor_->SetSessionEnding();
    // A box or dialog open now (also one opened before the event loop ran, at start) must not
    // keep the program from ending.
    monitor_->EndOpenWindows();
    close();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    if (!monitor_->MayClose()) {
        event->ignore();
        hide();
        return;
    }
    event->accept();
    TokenGateway::EndModuleWaits();
    monitor_->Shutdown();
    emit Ended();
}

} // namespace monitor
