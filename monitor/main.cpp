// TokenTray: the tray monitor. Start: application folder, configuration and language, provider
// language record, single instance, the hidden main window, message loop.
// `TokenTray --settings` asks the running monitor to open its advanced settings; with no monitor
// running it starts one and opens them there.
#include "Commands.h"
#include "InstanceGuard.h"
#include "InstanceNames.h"
#include "InterfaceTexts.h"
#include "MainForm.h"
#include "MonitorStart.h"
#include "ProcessLimits.h"
#include "SessionEnd.h"
#include "TreeIcons.h"
#include "common/gateway/RealTokenGateway.h"
#include "dialogs/TrayDialogsWiring.h"

#include <QApplication>
#include <QTimer>
#include <cstring>

int main(int argc, char **argv)
{
    platform::DisableCoreDumps();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TokenTray"));
    QApplication::setDesktopFileName(QStringLiteral("tokentray"));
    // Message boxes are the only windows that ever show; closing the last one must not end.
    QApplication::setQuitOnLastWindowClosed(false);
    bool openSettings = false;
    for (int i = 1; i < argc; ++i)
        openSettings = openSettings || std::strcmp(argv[i], "--settings") == 0;
    if (openSettings && monitor::SendSettingsRequest())
        return 0;

    TInstanceGuard guard(kMonitorGuardName);
    QString appFolder = QCoreApplication::applicationDirPath();
    if (!appFolder.endsWith(QLatin1Char('/')))
        appFolder += QLatin1Char('/');
    monitor::ReadStartConfiguration(appFolder);
    if (monitor::AnotherMonitorRuns(guard))
        return 0;

    RealTokenGateway gateway;
    monitor::MonitorParts parts;
    parts.gateway = &gateway;
    monitor::TMainForm window(monitor::ReadMonitorConfig(appFolder), std::move(parts), true);
    QApplication::setWindowIcon(art::applicationIcon());
    // Window titles carry the name after theirs: without the blanks the caption may end with.
    QApplication::setApplicationDisplayName(Tx(TextKey::P_Caption).simplified());
    monitor::InstallTrayDialogs(window.Monitor());
    // Ended can come before the event loop runs (a signal handled inside the start-up box), when
    // quitting would do nothing: then the loop is never entered.
    bool ended = false;
    QObject::connect(&window, &monitor::TMainForm::Ended, &app, [&ended] {
        ended = true;
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
    // A signal (SIGTERM, SIGINT, SIGHUP) or the session manager's end of session: SessionEnding
    // is set and the close runs the destruction steps, so no certificate stays registered.
    const std::unique_ptr<TSessionEndWatcher> sessionEnd = CreateSessionEndWatcher();
    if (sessionEnd)
        QObject::connect(sessionEnd.get(), &TSessionEndWatcher::SessionEnding, &window,
                         [&window] { window.EndSession(); });
    // The runtime folder went and another monitor took the guard before this one could take it
    // again: one monitor stays, the other one.
    bool yielded = false;
    QObject::connect(&guard, &TInstanceGuard::Lost, &window, [&window, &yielded] {
        yielded = true;
        window.Monitor().RequestExit();
    });
    window.Monitor().Start();
    if (ended)
        return 0;
    if (openSettings)
        QTimer::singleShot(0, &window, [&window] { window.Monitor().OpenSettingsRequest(); });
    const int result = app.exec();
    // This monitor's end took the keys' certificates away: the one that stays registers them again.
    if (yielded)
        SendCommand(kCommandRegCert, kMonitorClassName);
    return result;
}
