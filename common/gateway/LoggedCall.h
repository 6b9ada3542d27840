// The gateway's log lines around one token library call.
#pragma once

#include "common/config/OpLog.h"
#include "common/gateway/ModuleWaits.h"

#include <QString>
#include <cstdint>

namespace TokenGateway {

// Writes "<function> begin[ <details>]" right before call() and "<function> end rtn=<result>"
// right after it, and returns the call's result unchanged (a module that stopped answering is
// noted on the way, see ModuleWaits.h).
template <typename Call> int32_t LoggedCall(const char *function, const QString &details, Call &&call)
{
    QString begin = QLatin1String(function) + QLatin1String(" begin");
    if (!details.isEmpty())
        begin += QLatin1Char(' ') + details;
    WriteOpLog(begin);
    const int32_t rtn = call();
    WriteOpLog(QStringLiteral("%1 end rtn=%2").arg(QLatin1String(function)).arg(rtn));
    NoteResult(rtn);
    return rtn;
}

} // namespace TokenGateway
