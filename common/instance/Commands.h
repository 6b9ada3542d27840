// Text commands between the programs: each main window receives on a channel named after its
// window class; any program of the same user may send to it.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

enum class TCommandMatch
{
    Exact,    // the manager: letter case included
    LowerCase // the monitor: both sides compared in lower case
};

enum class TCommandResult
{
    Handled,
    NoReceiver,
    NoAcknowledgement
};

// Window class names become socket names: 1 to 31 characters, no '/' and no NUL.
bool IsValidClassName(const QString &className);

// True when text fits into one command (at most kMaxCommandText UTF-16 code units); a longer
// one is never sent.
inline constexpr qsizetype kMaxCommandText = 32767;
bool CommandFits(const QString &text);

// Sends text to the receiver of className and waits until it was handled, at most timeoutMs.
// A class without a receiver is dropped silently (NoReceiver).
inline constexpr int kCommandTimeoutMs = 5000;
TCommandResult SendCommand(const QString &text, const QString &className, int timeoutMs = kCommandTimeoutMs);

class TChannelServer;
class TFolderWatch;

class TCommandReceiver : public QObject
{
    Q_OBJECT
public:
    TCommandReceiver(const QString &className, TCommandMatch match, QObject *parent = nullptr);

    // Starts receiving. False when the channel could not be opened (commands are then lost,
    // the program works on). When the runtime folder or the socket goes later, both are made
    // again (with the folder's checks) and receiving goes on.
    bool Listen();

    // Handler for one command name; compared by the receiver's rule.
    void On(const QString &command, std::function<void()> handler);
    // Handler for every text that matches no command (the manager ignores those).
    void OnOther(std::function<void(const QString &)> handler);

    // Runs the handler for one received text (what the channel calls).
    void Dispatch(const QString &text);

private:
    bool Matches(const QString &received, const QString &command) const;
    void ListenAgain();

    QString className_;
    TCommandMatch match_;
    TChannelServer *server_ = nullptr;
    TFolderWatch *watch_ = nullptr;
    std::vector<std::pair<QString, std::function<void()>>> handlers_;
    std::function<void(const QString &)> other_;
};
