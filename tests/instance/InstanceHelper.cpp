// Test helper, run as a real process:
//   instance_helper guard NAME manager|monitor  prints "first" and runs (printing "raise" on a
//                                               raise request), or prints "second" and exits 3
//   instance_helper receive CLASS exact|lower   prints "ready", then one line per text:
//                                               "cmd:<command>", "other:<text>" (lower) or
//                                               "ignored:<text>" (exact)
#include "Commands.h"
#include "InstanceGuard.h"
#include "InstanceNames.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

void Say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    if (args[1] == QLatin1String("guard")) {
        auto *guard = new TInstanceGuard(args[2], &app);
        const bool manager = args[3] == QLatin1String("manager");
        if (guard->CheckInstance(manager ? TInstanceRole::Manager : TInstanceRole::Monitor)) {
            Say(QStringLiteral("second"));
            return 3;
        }
        QObject::connect(guard, &TInstanceGuard::RaiseRequested, [] { Say(QStringLiteral("raise")); });
        Say(QStringLiteral("first"));
        return app.exec();
    }
    if (args[1] == QLatin1String("receive")) {
        const bool exact = args[3] == QLatin1String("exact");
        auto *receiver =
            new TCommandReceiver(args[2], exact ? TCommandMatch::Exact : TCommandMatch::LowerCase, &app);
        const QStringList commands = exact ? QStringList{kCommandClose, kCommandLoadCert}
                                           : QStringList{kCommandRegCert, kCommandUpdate};
        for (const QString &command : commands)
            receiver->On(command, [command] { Say(QStringLiteral("cmd:") + command); });
        receiver->OnOther([exact](const QString &text) {
            Say((exact ? QStringLiteral("ignored:") : QStringLiteral("other:")) + text);
        });
        if (!receiver->Listen())
            return 4;
        Say(QStringLiteral("ready"));
        return app.exec();
    }
    return 2;
}
