// tokenctl: sends a text command to a running program of this user, as any program may.
//   tokenctl send CLASS TEXT
// Exit status: 0 handled, 1 no receiver runs, 2 wrong usage (also a text too long for one
// command, refused before connecting), 3 no acknowledgement in time.
#include "Commands.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 || args[1] != QLatin1String("send")) {
        std::fprintf(stderr, "usage: tokenctl send CLASS TEXT\n");
        return 2;
    }
    if (!IsValidClassName(args[2])) {
        std::fprintf(stderr, "tokenctl: invalid class name\n");
        return 2;
    }
    if (!CommandFits(args[3])) {
        std::fprintf(stderr,
                     "tokenctl: the text is too long for one command (at most %lld UTF-16 code units)\n",
                     static_cast<long long>(kMaxCommandText));
        return 2;
    }
    switch (SendCommand(args[3], args[2])) {
    case TCommandResult::Handled:
        return 0;
    case TCommandResult::NoReceiver:
        return 1;
    case TCommandResult::NoAcknowledgement:
        std::fprintf(stderr, "tokenctl: the receiver did not acknowledge in time\n");
        return 3;
    }
    return 3;
}
