// AT-SPI events that Qt's accessibility bridge does not pass on. Qt 6.4's bridge sends a state
// change only for checked, enabled, focused and active, so a tree item that opens or closes says
// nothing to a screen reader; this sends the state change for it, as the bridge would.
#pragma once

#include <QString>

namespace atspi {

// Sends "object:state-changed:<state>" for the accessible object with that unique id (the id the
// bridge names it by on the bus, QAccessible::uniqueId). False when no accessibility bus is
// connected (no assistive technology listens) or the signal could not be sent.
bool SendStateChanged(unsigned accessibleId, const QString &state, bool on);

} // namespace atspi
