// How the programs wait for the key's module. The token library makes every module call on a
// worker thread; while a call waits, the program's own events keep running (windows repaint,
// timers tick, commands arrive, the close button works), and a module call past its deadline
// makes the module "not answering", which the program is told of once.
#pragma once

#include <cstdint>
#include <functional>

namespace TokenGateway {

// Connects the library's waits and log lines to this program: waits longer than a tenth of a
// second run the program's events on the waiting (user-interface) thread, and the library's own
// log lines go to the operation log. InitTokenLibrary does this before it loads the module.
void InstallModuleWaits();
// Deadline of one module call (APPInfo.ini [APPLib] ModuleTimeout).
void SetModuleTimeout(int milliseconds);
// Runs once, on the user-interface thread after the call that saw it returned, when the module
// stops answering; again only after the module answered in between. Null: nobody is told.
void SetNotAnsweringHandler(std::function<void()> handler);
// Every logged call's result passes here (LoggedCall).
void NoteResult(int32_t rtn);
// The program is ending: no call waits for the module longer than half a second from now on.
void EndModuleWaits();

} // namespace TokenGateway
