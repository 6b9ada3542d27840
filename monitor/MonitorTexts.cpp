#include "MonitorTexts.h"

#include "common/texts/ProgramTexts.h"

namespace monitor {

QString KeysLeftOutText(int leftOut, int tableLimit)
{
    return Pt(ProgramText::KeysLeftOut).arg(leftOut).arg(tableLimit);
}

QString ExpiryTipText(const QString &subject, const QString &endDate, bool past, const QString &endWord)
{
    // In English a date already past reads "expired on <date>"; the Chinese tip keeps its form.
    const bool english = CurrentProgramLanguage() == ProgramLanguage::English;
    const QString word = past && english ? Pt(ProgramText::CertExpiredOn) : endWord;
    return Pt(past ? ProgramText::ExpiryTipPast : ProgramText::ExpiryTip).arg(subject, endDate, word);
}

QString RegisterFailedText(int32_t code, bool atStart)
{
    return Pt(atStart ? ProgramText::ArrivalRegisterFailedSpaced : ProgramText::ArrivalRegisterFailed)
        .arg(code);
}

} // namespace monitor
