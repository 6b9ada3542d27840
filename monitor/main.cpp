// TokenTray: the tray monitor. Start: application folder, configuration and language, provider
// language record, single instance, the hidden main window, message loop.
// `TokenTray --settings` asks the running monitor to open its advanced settings; with no monitor
// running it starts one and opens them there.
#include "InstanceGuard.h"
#include "InstanceNames.h"
#include "InterfaceTexts.h"
#include "MainWindow.h"
#include "MonitorStart.h"
#include "ProcessLimits.h"
#include "SessionEnd.h"
#include "TreeIcons.h"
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

    monitor::TMainForm window(monitor::ReadMonitorConfig(appFolder), monitor::MonitorParts{}, true);
    QApplication::setWindowIcon(art::applicationIcon());
    QApplication::setApplicationDisplayName(Tx(TextKey::P_Caption));
    monitor::InstallTrayDialogs(window.Monitor());
    QObject::connect(&window, &monitor::TMainForm::Ended, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // A signal (SIGTERM, SIGINT, SIGHUP) or the session manager's end of session: SessionEnding
    // is set and the close runs the destruction steps, so no certificate stays registered.
    const std::unique_ptr<TSessionEndWatcher> sessionEnd = CreateSessionEndWatcher();
    if (sessionEnd)
        QObject::connect(sessionEnd.get(), &TSessionEndWatcher::SessionEnding, &window,
                         [&window] { window.EndSession(); });
    window.Monitor().Start();
    if (openSettings)
        QTimer::singleShot(0, &window, [&window] { window.Monitor().OpenSettingsRequest(); });
    return app.exec();
}
