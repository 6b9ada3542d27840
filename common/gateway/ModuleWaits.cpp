#include "common/gateway/ModuleWaits.h"

#include "common/config/OpLog.h"
#include "vantor/vantor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace TokenGateway {
namespace {

// A module that answers within this time holds the thread as it always did; only longer waits
// run the program's events, so ordinary calls stay free of re-entered handlers.
constexpr uint32_t kPlainWaitMs = 100;

extern "C" void RunEventsWhileWaiting(void *, uint32_t waitedMs)
{
    if (waitedMs < kPlainWaitMs)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

extern "C" void WriteLibraryLine(void *, const char *line)
{
    WriteOpLog(QString::fromUtf8(line));
}

std::function<void()> &Handler()
{
    static std::function<void()> handler;
    return handler;
}

bool &Reported()
{
    static bool reported = false;
    return reported;
}

} // namespace

void InstallModuleWaits()
{
    helper_set_wait_hook(RunEventsWhileWaiting, nullptr);
    helper_set_log_sink(WriteLibraryLine, nullptr);
}

void SetModuleTimeout(int milliseconds)
{
    helper_set_call_timeout(milliseconds > 0 ? static_cast<uint32_t>(milliseconds) : 0);
}

void SetNotAnsweringHandler(std::function<void()> handler)
{
    Handler() = std::move(handler);
}

void NoteResult(int32_t rtn)
{
    if (rtn != VANTOR_E_NOT_ANSWERING) {
        // Any other answer of a call that needs the module means it answers again.
        if (Reported() && helper_module_answering())
            Reported() = false;
        return;
    }
    if (Reported())
        return;
    Reported() = true;
    if (!Handler())
        return;
    // Told after the call that saw it returned, not inside the flow that made the call.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [] {
                if (Handler())
                    Handler()();
            },
            Qt::QueuedConnection);
}

void EndModuleWaits()
{
    helper_end_waits();
}

} // namespace TokenGateway
