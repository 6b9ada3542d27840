// Start-up timestamps for the start-up benchmark: with TOKENDESK_TRACE_STARTUP=1 the program
// writes "tokendesk-trace <event> <milliseconds since the epoch> [detail]" lines to stderr.
#pragma once

#include <QString>

namespace manager {

void TraceStartup(const char *event, const QString &detail = QString());

} // namespace manager
