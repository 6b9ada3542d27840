// Limits the programs set on their own process.
#pragma once

namespace platform {

// Turns core dumps off for this process and the programs it starts (a core file would hold the
// PINs typed into the window). True when the limit is in place.
bool DisableCoreDumps();

} // namespace platform
