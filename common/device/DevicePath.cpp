/*
 * Reads the hexadecimal digits after the first PID_ marker; 0 also stands for nothing found, so
 * PID_0000 looks like a path without a marker.
 */
#include "DevicePath.h"

int DevicePathPid(const QString &devicePath)
{
    const QString upper = devicePath.toUpper();
    const qsizetype marker = upper.indexOf(QLatin1String("PID_"));
    if (marker < 0)
        return 0;
    const QString digits = upper.mid(marker + 4, 4);
    if (digits.isEmpty())
        return 0;
    int value = 0;
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        int digit;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        else
            return 0;
        // Four digits at most keep the value within 0xFFFF: "3000" runs 3, 48, 768, 12288.
        value = value * 16 + digit;
    }
    return value;
}
