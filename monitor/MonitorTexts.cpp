#include "MonitorTexts.h"

#include "CertificateFields.h"

namespace monitor {

QString KeysLeftOutText(int leftOut, int tableLimit)
{
    if (certview::textLanguage() == certview::TextLanguage::Chinese)
        return QStringLiteral("另有%1个USBKey未处理：最多处理%2个USBKey。").arg(leftOut).arg(tableLimit);
    return QStringLiteral("%1 more USB keys were left out: at most %2 keys are handled.")
        .arg(leftOut)
        .arg(tableLimit);
}

} // namespace monitor
