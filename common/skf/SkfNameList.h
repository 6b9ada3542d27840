// The SKF name lists (devices, applications): NUL-separated names ending in a double NUL.
#pragma once

#include <QByteArray>
#include <QList>

#include "SkfTypes.h"

// Splits the first size bytes of buffer into names: empty pieces (the final terminators)
// are dropped, and a '?' in a name reads as a space, as the original conversion did.
QList<QByteArray> SkfSplitNameList(const char *buffer, ULONG size);
