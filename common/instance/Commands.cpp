/*
 * Sends and receives short text commands over one socket per class name in the private runtime
 * folder. Sender and receiver build the same path from folder and name, so they meet without any
 * registration. On the receiving side Listen opens the channel server, whose MessageReceived
 * signal runs Dispatch, and Dispatch picks a handler stored by On or falls back to the one from
 * OnOther. A folder watch leads to ListenAgain, which restores folder and socket under the same
 * name.
 */
#include "Commands.h"

#include "ChannelClient.h"
#include "ChannelFrame.h"
#include "ChannelServer.h"
#include "FolderWatch.h"
#include "RuntimeFolder.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdio>

namespace {

// Class name tk8800_TrayIcon gives folder/tk8800_TrayIcon.cmd. The name must have passed
// IsValidClassName, since a slash in it would change the folder.
QString SocketPath(const QString &folder, const QString &className)
{
    return folder + QLatin1Char('/') + className + QStringLiteral(".cmd");
}

} // namespace

// Commands.h states the limit without including ChannelFrame.h; changing only one of the two
// numbers stops the build here.
static_assert(kMaxCommandText == kMaxFrameText);

bool CommandFits(const QString &text)
{
    return FitsInOneFrame(text);
}

bool IsValidClassName(const QString &className)
{
    return !className.isEmpty() && className.size() <= 31 && !className.contains(QLatin1Char('/')) &&
           !className.contains(QChar(0));
}

TCommandResult SendCommand(const QString &text, const QString &className, int timeoutMs)
{
    // An invalid name and a missing runtime folder give the same result as a class nobody listens
    // for, so callers cannot tell these cases apart.
    if (!IsValidClassName(className))
        return TCommandResult::NoReceiver;
    const QString folder = PrivateRuntimeFolder();
    if (folder.isEmpty())
        return TCommandResult::NoReceiver;
    switch (SendFrame(SocketPath(folder, className), text, timeoutMs)) {
    case TSendResult::Handled:
        return TCommandResult::Handled;
    case TSendResult::NoReceiver:
        return TCommandResult::NoReceiver;
    case TSendResult::NoAcknowledgement:
        break;
    }
    return TCommandResult::NoAcknowledgement;
}

TCommandReceiver::TCommandReceiver(const QString &className, TCommandMatch match, QObject *parent)
    : QObject(parent), className_(className), match_(match)
{}

bool TCommandReceiver::Listen()
{
    if (server_)
        return true;
    if (!IsValidClassName(className_))
        return false;
    const QString folder = PrivateRuntimeFolder();
    if (folder.isEmpty())
        return false;
    auto *server = new TChannelServer(this);
    if (!server->Listen(SocketPath(folder, className_))) {
        delete server;
        return false;
    }
    // Set only once the socket is open: after a failure Listen can be called again, after a
    // success it returns true at once.
    server_ = server;
    connect(server_, &TChannelServer::MessageReceived, this, &TCommandReceiver::Dispatch);
    // The folder or the socket may go while the program runs (a tmp cleaner): then both are made
    // again, so that commands keep reaching this receiver.
    watch_ = new TFolderWatch(this);
    connect(watch_, &TFolderWatch::Gone, this, &TCommandReceiver::ListenAgain);
    watch_->Watch(folder, {QFileInfo(server_->Path()).fileName()});
    return true;
}

void TCommandReceiver::ListenAgain()
{
    // When socket and folder are both still good, only the watch is renewed. Otherwise the same
    // server object listens again, which keeps its connection to Dispatch.
    if (!server_->IsListening() || !IsPrivateFolder(QFileInfo(server_->Path()).path())) {
        const QString folder = PrivateRuntimeFolder();
        // A live receiver of another process that took the name meanwhile keeps it.
        if (folder.isEmpty() || !server_->Listen(SocketPath(folder, className_))) {
            std::fprintf(stderr, "%s: commands to %s cannot be received again\n",
                         program_invocation_short_name, className_.toLocal8Bit().constData());
            return;
        }
    }
    watch_->Watch(QFileInfo(server_->Path()).path(), {QFileInfo(server_->Path()).fileName()});
}

void TCommandReceiver::On(const QString &command, std::function<void()> handler)
{
    // Dispatch searches in the order of adding, so a second handler for the same command is never
    // reached.
    handlers_.emplace_back(command, std::move(handler));
}

void TCommandReceiver::OnOther(std::function<void(const QString &)> handler)
{
    other_ = std::move(handler);
}

bool TCommandReceiver::Matches(const QString &received, const QString &command) const
{
    if (match_ == TCommandMatch::Exact)
        return received == command;
    // Here "UPDATE" matches "Update"; under Exact it would not.
    return received.toLower() == command.toLower();
}

void TCommandReceiver::Dispatch(const QString &text)
{
    for (const auto &[command, handler] : handlers_) {
        if (Matches(text, command)) {
            // A copy: the handler may end the window that owns this receiver.
            if (const std::function<void()> run = handler)
                run();
            // A matched command ends here even when its handler is empty, so it never reaches
            // other_.
            return;
        }
    }
    if (const std::function<void(const QString &)> run = other_)
        run(text);
}
