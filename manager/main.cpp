// TokenDesk: the key manager. Start sequence: application folder, configuration and language,
// single-instance check, main window, message loop.
#include "InstanceGuard.h"
#include "MainForm.h"
#include "ProcessLimits.h"
#include "SingleInstance.h"
#include "StartSequence.h"
#include "StartupTrace.h"
#include "TreeIcons.h"
#include "common/gateway/RealTokenGateway.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>

namespace {

// TOKENDESK_SCREENSHOT=<file>: once the first key search is done and the window painted, save
// a picture of the window there and print the path; TOKENDESK_QUIT_AFTER_SCREENSHOT=1 then ends
// the program (used by the run script under a virtual display).
void ArmScreenshot(manager::TMainForm &window)
{
    const QString file = qEnvironmentVariable("TOKENDESK_SCREENSHOT");
    if (file.isEmpty())
        return;
    const bool quit = qEnvironmentVariable("TOKENDESK_QUIT_AFTER_SCREENSHOT") == QLatin1String("1");
    QObject::connect(&window, &manager::TMainForm::StartupFinished, &window, [&window, file, quit] {
        QTimer::singleShot(700, &window, [&window, file, quit] {
            if (window.grab().save(file, "PNG"))
                std::printf("%s\n", QDir::current().absoluteFilePath(file).toLocal8Bit().constData());
            else
                std::fprintf(stderr, "TokenDesk: cannot save the screenshot to %s\n",
                             file.toLocal8Bit().constData());
            std::fflush(stdout);
            if (quit)
                window.close();
        });
    });
}

} // namespace

int main(int argc, char **argv)
{
    manager::TraceStartup("process");
    platform::DisableCoreDumps();
    QApplication app(argc, argv);
    const std::unique_ptr<TInstanceGuard> guard = manager::OpenInstanceGuard();
    QApplication::setApplicationName(QStringLiteral("TokenDesk"));
    QApplication::setDesktopFileName(QStringLiteral("tokendesk"));

    QString appFolder = QCoreApplication::applicationDirPath();
    if (!appFolder.endsWith(QLatin1Char('/')))
        appFolder += QLatin1Char('/');
    const manager::ManagerConfig config = manager::ReadStartConfiguration(appFolder);

    if (manager::AnotherInstanceRuns(*guard))
        return 0;

    RealTokenGateway gateway;
    manager::TMainForm window(config, gateway);
    QApplication::setWindowIcon(art::applicationIcon());
    manager::BringForwardOnRequest(*guard, window);
    ArmScreenshot(window);
    window.show();
    return app.exec();
}
