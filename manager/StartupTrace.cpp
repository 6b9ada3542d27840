/*
 * Writes one timestamped line per event to stderr when the environment switch is on.
 */
#include "StartupTrace.h"

#include <QDateTime>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace manager {

void TraceStartup(const char *event, const QString &detail)
{
    // Evaluated once, at the first call: later changes of the variable have no effect, and only
    // the exact value 1 enables the trace.
    static const bool enabled = [] {
        const char *v = std::getenv("TOKENDESK_TRACE_STARTUP");
        return v && std::strcmp(v, "1") == 0;
    }();
    if (!enabled)
        return;
    std::fprintf(stderr, "tokendesk-trace %s %lld %s\n", event,
                 static_cast<long long>(QDateTime::currentMSecsSinceEpoch()),
                 detail.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace manager
