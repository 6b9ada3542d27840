// The monitor's own texts that have no entry in the interface text table, in the program's
// language (the one its language file set at start).
#pragma once

#include <QString>
#include <cstdint>

namespace monitor {

// The notice that keys past the key table were left out: how many, and how many the table holds.
QString KeysLeftOutText(int leftOut, int tableLimit);
// The expiry tip of a certificate: its subject, its end date as text, whether that date has
// passed, and the table's end-date word.
QString ExpiryTipText(const QString &subject, const QString &endDate, bool past, const QString &endWord);
// The box saying that registering a key's certificates failed, with the code in decimal; the
// start's box has a blank after the equals sign.
QString RegisterFailedText(int32_t code, bool atStart);

} // namespace monitor
