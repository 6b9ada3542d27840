/*
 * Wraps the instance guard for the manager, fixing its guard name and role.
 */
#include "SingleInstance.h"

#include "InstanceGuard.h"
#include "InstanceNames.h"
#include "WindowRaise.h"

#include <QWidget>

namespace manager {

std::unique_ptr<TInstanceGuard> OpenInstanceGuard()
{
    return std::make_unique<TInstanceGuard>(kManagerGuardName);
}

bool AnotherInstanceRuns(TInstanceGuard &guard)
{
    return guard.CheckInstance(TInstanceRole::Manager);
}

void BringForwardOnRequest(TInstanceGuard &guard, QWidget &window)
{
    // The window is the connection's context object, so destroying it drops the connection and the
    // lambda cannot reach a dead window.
    QObject::connect(&guard, &TInstanceGuard::RaiseRequested, &window,
                     [&window] { RestoreAndRaise(&window); });
}

} // namespace manager
