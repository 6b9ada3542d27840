/*
 * Cuts a NUL-separated buffer into names in one pass, bounded by size alone.
 */
#include "SkfNameList.h"

QList<QByteArray> SkfSplitNameList(const char *buffer, ULONG size)
{
    QList<QByteArray> names;
    QByteArray piece;
    for (ULONG i = 0; i < size; ++i) {
        const char c = buffer[i];
        if (c == '\0') {
            if (!piece.isEmpty())
                names.append(piece);
            piece.clear();
        } else {
            piece.append(c == '?' ? ' ' : c);
        }
    }
    // A last name that the buffer ends without a NUL still counts.
    if (!piece.isEmpty())
        names.append(piece);
    return names;
}
