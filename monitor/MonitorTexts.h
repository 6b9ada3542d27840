// The monitor's own texts that have no entry in the interface text table, in the program's
// language (the one its language file set at start).
#pragma once

#include <QString>

namespace monitor {

// The notice that keys past the key table were left out: how many, and how many the table holds.
QString KeysLeftOutText(int leftOut, int tableLimit);

} // namespace monitor
