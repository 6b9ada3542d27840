/*
 * Holds a fixed English and Chinese wording for each program text and returns one of them as a
 * QString. The enumerator's value is the row number, so a lookup is a plain array access, and
 * compile-time checks hold the table to that order. SetProgramLanguage stores the language that
 * the one-argument Pt and FingerName read; the two-argument Pt takes its language from the caller
 * and ignores the stored one. Returned texts are copies, so after a switch the caller must fetch
 * again whatever it already shows.
 */
#include "ProgramTexts.h"

#include <array>
#include <iterator>

namespace {

// One row of the table. Both wordings must be present, because the lookup has no fallback from one
// language to the other.
struct Entry
{
    // Not used to search for a row; it lets the compiler confirm that the row stands at its key's
    // position.
    ProgramText key;
    const char *english;
    const char *chinese; // UTF-8
};

// Rows must stand in the order of the enumeration. Placeholders such as %1 are returned unfilled,
// for the caller to replace, and their numbers let each language choose its own word order: the
// English ExpiryTipPast puts %3 before %2, the Chinese one %2 before %3. Both wordings of a row
// therefore have to use the same numbers for the same values. Spaces at the edges, as in "Valid
// from " and " to ", are part of the text and must survive editing.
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
    {ProgramText::KeyNotAnswering, "The key is not answering", "USBKey没有响应"},
    // The Chinese forms are the tip as it has always read.
    {ProgramText::ExpiryTip, "%1 (%2 %3)", "%1(%2 %3)"},
    {ProgramText::ExpiryTipPast, "%1 (%3 %2)", "%1(%2 %3)"},
    {ProgramText::PinCharacterCount, "%1: %2 characters", "%1：%2个字符"},
    {ProgramText::CertCaption, "Certificate", "证书"},
    {ProgramText::CertSave, "Save...", "保存..."},
    {ProgramText::CertClose, "Close", "关闭"},
    {ProgramText::CertPictureError, "Not a certificate", "不是证书"},
    {ProgramText::CertPictureRoot, "Root certificate", "根证书"},
    {ProgramText::CertPictureIntermediate, "Intermediate certificate", "中级证书"},
    {ProgramText::CertInformation, "Certificate Information", "证书信息"},
    {ProgramText::CertCannotShow, "This certificate cannot be shown.", "无法显示此证书。"},
    {ProgramText::CertGeneralTab, "General", "常规"},
    {ProgramText::CertPurposeTitle, "This certificate is intended for:", "此证书的用途："},
    {ProgramText::CertAllPurposes, "All purposes (not restricted)", "所有用途（未限制）"},
    {ProgramText::CertIssuedTo, "Issued to:", "颁发给："},
    {ProgramText::CertIssuedBy, "Issued by:", "颁发者："},
    {ProgramText::CertValidFromLabel, "Valid from:", "有效期从："},
    {ProgramText::CertValidToLabel, "Valid to:", "到："},
    {ProgramText::CertFieldColumn, "Field", "字段"},
    {ProgramText::CertValueColumn, "Value", "值"},
    {ProgramText::CertFieldList, "Certificate fields", "证书字段"},
    {ProgramText::CertDetailsTab, "Details", "详细信息"},
    {ProgramText::CertValidToday, "This certificate is valid today.", "此证书今天有效。"},
    {ProgramText::CertExpired, "This certificate has expired.", "此证书已过期。"},
    {ProgramText::CertNotYetValid, "This certificate is not valid yet.", "此证书尚未生效。"},
    {ProgramText::CertPemFilter, "PEM certificate (*.pem *.crt)", "PEM 证书 (*.pem *.crt)"},
    {ProgramText::CertDerFilter, "DER certificate (*.der *.cer)", "DER 证书 (*.der *.cer)"},
    {ProgramText::CertSaveCaption, "Save certificate", "保存证书"},
    {ProgramText::CertSaveFailed, "The certificate could not be saved to %1: %2", "无法将证书保存到 %1：%2"},
    {ProgramText::CertPublicKey, "Public key", "公钥"},
    {ProgramText::CertKeyBits, "%1 (%2 bits)", "%1 (%2 位)"},
    {ProgramText::CertPublicKeyParameters, "Public key parameters", "公钥参数"},
    {ProgramText::CertCritical, " (critical)", "（关键）"},
    {ProgramText::CertEmpty, "The certificate is empty.", "证书为空。"},
    {ProgramText::CertNotX509, "The data is not a valid X.509 certificate", "数据不是有效的 X.509 证书"},
    {ProgramText::CertVersion, "Version", "版本"},
    {ProgramText::CertSerialNumber, "Serial number", "序列号"},
    {ProgramText::CertSignatureAlgorithm, "Signature algorithm", "签名算法"},
    {ProgramText::CertIssuer, "Issuer", "颁发者"},
    {ProgramText::CertValidFrom, "Valid from", "有效期从"},
    {ProgramText::CertValidTo, "Valid to", "有效期至"},
    {ProgramText::CertSubject, "Subject", "使用者"},
    {ProgramText::CertSignatureValue, "Signature value", "签名值"},
    {ProgramText::CertSha1Fingerprint, "SHA-1 fingerprint", "SHA-1 指纹"},
    {ProgramText::CertSha256Fingerprint, "SHA-256 fingerprint", "SHA-256 指纹"},
    {ProgramText::UsageDigitalSignature, "Digital Signature", "数字签名"},
    {ProgramText::UsageNonRepudiation, "Non-Repudiation", "不可否认"},
    {ProgramText::UsageKeyEncipherment, "Key Encipherment", "密钥加密"},
    {ProgramText::UsageDataEncipherment, "Data Encipherment", "数据加密"},
    {ProgramText::UsageKeyAgreement, "Key Agreement", "密钥协商"},
    {ProgramText::UsageCertificateSigning, "Certificate Signing", "证书签名"},
    {ProgramText::UsageCrlSigning, "CRL Signing", "CRL 签名"},
    {ProgramText::UsageEncipherOnly, "Encipher Only", "仅加密"},
    {ProgramText::UsageDecipherOnly, "Decipher Only", "仅解密"},
    {ProgramText::PurposeServerAuthentication, "Server Authentication", "服务器身份验证"},
    {ProgramText::PurposeClientAuthentication, "Client Authentication", "客户端身份验证"},
    {ProgramText::PurposeCodeSigning, "Code Signing", "代码签名"},
    {ProgramText::PurposeSecureEmail, "Secure Email", "安全电子邮件"},
    {ProgramText::PurposeTimeStamping, "Time Stamping", "时间戳"},
    {ProgramText::PurposeOcspSigning, "OCSP Signing", "OCSP 签名"},
    {ProgramText::PurposeSmartCardLogon, "Smart Card Logon", "智能卡登录"},
    {ProgramText::ConsentIntro,
     "A USB key brings this root certificate. Once trusted, every website and program with a certificate it "
     "issued is trusted.",
     "USB Key 带有以下根证书。信任它之后，凡由它签发证书的网站和程序都将被信任。"},
    {ProgramText::ConsentSubject, "Subject: ", "使用者: "},
    {ProgramText::ConsentIssuer, "Issuer: ", "颁发者: "},
    {ProgramText::ConsentValidFrom, "Valid from ", "有效期从 "},
    {ProgramText::ConsentValidTo, " to ", " 到 "},
    {ProgramText::ConsentFingerprint, "SHA-256 fingerprint: ", "SHA-256 指纹: "},
    {ProgramText::ConsentQuestion, "Do you want to trust this root certificate?", "是否信任此根证书？"},
    {ProgramText::ConsentCaption, "Trust a root certificate?", "是否信任根证书？"},
};

// Compares each row's key with its position. Two swapped rows, a duplicate or a gap in the middle
// make it false, but rows missing at the end go unnoticed here, which is why the row count is
// checked separately.
constexpr bool EntriesInKeyOrder()
{
    for (size_t i = 0; i < std::size(kEntries); ++i) {
        if (static_cast<size_t>(kEntries[i].key) != i)
            return false;
    }
    return true;
}
static_assert(EntriesInKeyOrder(), "program texts must follow the key order");
// Takes ConsentCaption as the last enumerator, its value plus one being the number of keys. When a
// key is added after it, this line must name the new last key.
static_assert(std::size(kEntries) == static_cast<size_t>(ProgramText::ConsentCaption) + 1,
              "one entry per program text");

// The built-in language, as for the interface text table, until the program sets its own.
ProgramLanguage g_language = ProgramLanguage::Chinese;

} // namespace

// Affects later lookups only; it notifies nobody and redraws nothing.
void SetProgramLanguage(ProgramLanguage language)
{
    g_language = language;
}

ProgramLanguage CurrentProgramLanguage()
{
    return g_language;
}

// Expects decimal digits, with blanks around them allowed. Empty text, a hexadecimal form such as
// "0x0804" or a number too large for uint fails to parse and gives English.
ProgramLanguage ProgramLanguageForId(const QString &languageId)
{
    bool ok = false;
    // The mask drops the sublanguage bits: 2052 is 0x804 and 1028 is 0x404, and both leave 0x04,
    // so Chinese; 1033 is 0x409 and leaves 0x09, so English. The test of ok comes first, so a
    // failed parse never counts as a language.
    const uint id = languageId.trimmed().toUInt(&ok, 10);
    // The low ten bits are the primary language; 0x04 is Chinese (2052, 1028, 3076, ...).
    return ok && (id & 0x3FF) == 0x04 ? ProgramLanguage::Chinese : ProgramLanguage::English;
}

// Reads nothing but the constant table, so its result does not depend on the language set for the
// program.
QString Pt(ProgramText text, ProgramLanguage language)
{
    // The unsigned conversion turns a negative value into a very large one, so the single
    // upper-bound test below rejects values on both sides of the table. Such a key gives a null
    // QString.
    const auto index = static_cast<size_t>(text);
    if (index >= std::size(kEntries))
        return {};
    const Entry &entry = kEntries[index];
    // Any language value other than Chinese selects the English wording.
    return QString::fromUtf8(language == ProgramLanguage::Chinese ? entry.chinese : entry.english);
}

QString Pt(ProgramText text)
{
    return Pt(text, g_language);
}

// Relies on the ten finger keys being consecutive and in tag order; a key inserted among them
// would shift the names of the fingers after it.
QString FingerName(int tag)
{
    // Without this range test, tag 11 would reach the row after the fingers and return "enrolled"
    // as a finger's name.
    if (tag < 1 || tag > 10)
        return {};
    // Tags start at 1 and the finger keys at FingerLeftLittle, hence the minus one: tag 1 gives
    // FingerLeftLittle, and tag 6 lands five keys further, on FingerRightThumb. The name comes in
    // the language set at the time of the call.
    return Pt(static_cast<ProgramText>(static_cast<int>(ProgramText::FingerLeftLittle) + tag - 1));
}
