#include "ProgramTexts.h"

#include <array>
#include <iterator>

namespace {

struct Entry
{
    ProgramText key;
    const char *english;
    const char *chinese; // UTF-8
};

constexpr Entry kEntries[] = {
    {ProgramText::FingerLeftLittle, "Left little finger", "左手小指"},
    {ProgramText::FingerLeftRing, "Left ring finger", "左手无名指"},
    {ProgramText::FingerLeftMiddle, "Left middle finger", "左手中指"},
    {ProgramText::FingerLeftIndex, "Left index finger", "左手食指"},
    {ProgramText::FingerLeftThumb, "Left thumb", "左手拇指"},
    {ProgramText::FingerRightThumb, "Right thumb", "右手拇指"},
    {ProgramText::FingerRightIndex, "Right index finger", "右手食指"},
    {ProgramText::FingerRightMiddle, "Right middle finger", "右手中指"},
    {ProgramText::FingerRightRing, "Right ring finger", "右手无名指"},
    {ProgramText::FingerRightLittle, "Right little finger", "右手小指"},
    {ProgramText::FingerEnrolled, "enrolled", "已录入"},
    {ProgramText::FingerNotEnrolled, "not enrolled", "未录入"},
    {ProgramText::FingerWithState, "%1, %2", "%1，%2"},
    {ProgramText::PictureFingerPrompt, "Place your finger on the sensor", "将手指放在采集器上"},
    {ProgramText::PictureMatched, "Succeeded", "成功"},
    {ProgramText::PictureFailed, "Failed", "失败"},
    {ProgramText::StudyCaption, "Fingerprint learning", "指纹学习"},
    {ProgramText::StudyPrompt, "When the light flashes, place your finger on the fingerprint sensor...",
     "指示灯闪烁，将手指放在指纹采集器上..."},
    {ProgramText::StudyAdjust, "Change the position of your finger to record other areas...",
     "调整手指姿势录入不同区域..."},
    {ProgramText::StudyRestart, "&Restart learning", "重新学习(&R)"},
    {ProgramText::StudyClose, "Close", "关闭"},
    {ProgramText::StudyClosing, "Closing", "即将关闭"},
    {ProgramText::StudyStepDone, "Learned, lift your finger from the sensor...",
     "学习成功,手指离开指纹器..."},
    {ProgramText::StudyDone, "Learning complete", "学习成功"},
    {ProgramText::StudyMismatch, "Fingerprint does not match, lift your finger from the sensor...",
     "指纹不匹配,手指离开指纹器..."},
    {ProgramText::StudyNotBound, "Fingerprint is not bound to a certificate", "指纹未绑定证书"},
    {ProgramText::StudyCaptureFailed, "Fingerprint test failed, lift your finger from the sensor...",
     "测试指纹失败,手指离开指纹器..."},
    {ProgramText::StudyExists, "Fingerprint already exists, lift your finger from the sensor...",
     "指纹已存在,手指离开指纹器..."},
    {ProgramText::StudyNotEnrolled, "Fingerprint does not exist, lift your finger from the sensor...",
     "指纹不存在,手指离开指纹器..."},
    {ProgramText::ArrivalRegisterFailed, "Registering the certificates failed, error code = %1",
     "注册证书失败，错误码 =%1"},
    {ProgramText::ArrivalRegisterFailedSpaced, "Registering the certificates failed, error code = %1",
     "注册证书失败，错误码 = %1"},
    {ProgramText::CertExpiredOn, "expired on", "已过期"},
    {ProgramText::KeysLeftOut, "%1 more USB keys were left out: at most %2 keys are handled.",
     "另有%1个USBKey未处理：最多处理%2个USBKey。"},
    // The Chinese forms are the tip as it has always read.
    {ProgramText::ExpiryTip, "%1 (%2 %3)", "%1(%2 %3)"},
    {ProgramText::ExpiryTipPast, "%1 (%3 %2)", "%1(%2 %3)"},
    {ProgramText::PinCharacterCount, "%1: %2 characters", "%1：%2个字符"},
};

constexpr bool EntriesInKeyOrder()
{
    for (size_t i = 0; i < std::size(kEntries); ++i) {
        if (static_cast<size_t>(kEntries[i].key) != i)
            return false;
    }
    return true;
}
static_assert(EntriesInKeyOrder(), "program texts must follow the key order");
static_assert(std::size(kEntries) == static_cast<size_t>(ProgramText::PinCharacterCount) + 1,
              "one entry per program text");

// The built-in language, as for the interface text table, until the program sets its own.
ProgramLanguage g_language = ProgramLanguage::Chinese;

} // namespace

void SetProgramLanguage(ProgramLanguage language)
{
    g_language = language;
}

ProgramLanguage CurrentProgramLanguage()
{
    return g_language;
}

ProgramLanguage ProgramLanguageForId(const QString &languageId)
{
    bool ok = false;
    const uint id = languageId.trimmed().toUInt(&ok, 10);
    // The low ten bits are the primary language; 0x04 is Chinese (2052, 1028, 3076, ...).
    return ok && (id & 0x3FF) == 0x04 ? ProgramLanguage::Chinese : ProgramLanguage::English;
}

QString Pt(ProgramText text, ProgramLanguage language)
{
    const auto index = static_cast<size_t>(text);
    if (index >= std::size(kEntries))
        return {};
    const Entry &entry = kEntries[index];
    return QString::fromUtf8(language == ProgramLanguage::Chinese ? entry.chinese : entry.english);
}

QString Pt(ProgramText text)
{
    return Pt(text, g_language);
}

QString FingerName(int tag)
{
    if (tag < 1 || tag > 10)
        return {};
    return Pt(static_cast<ProgramText>(static_cast<int>(ProgramText::FingerLeftLittle) + tag - 1));
}
