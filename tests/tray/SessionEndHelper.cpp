// A program that waits for the end of the session the way the monitor does: it prints "ready",
// and on SessionEnding runs its clean-up (writes the file named by its argument), prints
// "ending" and quits with exit code 0.
#include "SessionEnd.h"

#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    auto watcher = CreateSessionEndWatcher();
    if (!watcher || argc < 2)
        return 2;
    const QString marker = QString::fromLocal8Bit(argv[1]);
    QObject::connect(watcher.get(), &TSessionEndWatcher::SessionEnding, &app, [&] {
        QFile f(marker);
        if (f.open(QIODevice::WriteOnly | QIODevice::Append))
            f.write("cleaned\n");
        std::puts("ending");
        std::fflush(stdout);
        app.quit();
    });
    // Keep a timer running as the monitor does, so the loop is busy with more than the pipe.
    QTimer tick;
    tick.start(50);
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
