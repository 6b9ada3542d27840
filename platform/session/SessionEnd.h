// The end of the user's session, as one Qt signal on the user-interface thread: SIGTERM,
// SIGINT and SIGHUP (a logout ends user processes so) and the X11 session manager's
// end-of-session request (QGuiApplication::commitDataRequest, answered yes).
#pragma once

#include <QObject>

#include <memory>

class TSessionEndWatcher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~TSessionEndWatcher() override = default;

signals:
    // Emitted on the thread that created the watcher, once per request: a second signal while
    // the program is already ending is reported again, and the owner decides what to do.
    void SessionEnding();
};

// The real watcher. It installs handlers for SIGTERM, SIGINT and SIGHUP for the whole process
// (only one watcher may exist at a time; a second one returns null) and restores the previous
// handlers when destroyed. Create it on the user-interface thread after the application object.
std::unique_ptr<TSessionEndWatcher> CreateSessionEndWatcher();
