// The manager's single instance: the guard is opened first; the check claims it or, when another
// manager runs, asks that one to come forward.
#pragma once

#include <memory>

class QWidget;
class TInstanceGuard;

namespace manager {

std::unique_ptr<TInstanceGuard> OpenInstanceGuard();
// True when another manager runs (it was asked to come forward).
bool AnotherInstanceRuns(TInstanceGuard &guard);
// A later start's request to come forward restores and raises the window.
void BringForwardOnRequest(TInstanceGuard &guard, QWidget &window);

} // namespace manager
