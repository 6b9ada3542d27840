/*
 * Switches the interface between fingerprint and finger vein wording and pictures. TFingerWording
 * keeps a copy of the fingerprint texts, from which Restore puts them back and Text works out the
 * vein texts. ApplyFingerModel applies the fingerprint set first and lays the vein set over it, so
 * the result does not depend on the key shown before. The copy must be taken while the fingerprint
 * texts are in place.
 */
#include "FingerWording.h"

#include "common/ui/Pictures.h"

#include <QFileInfo>

#include <algorithm>

namespace manager {

// The position of a key here is also its index in copy_, so a changed order does not fit a copy
// saved earlier. The array size has to grow with the list.
const std::array<TextKey, 41> kFingerWordingKeys = {
    TextKey::F_Finger_Mgr,
    TextKey::F_User_Finger,
    TextKey::F_Admin_Finger,
    TextKey::F_Admin_Test,
    TextKey::F_User_Test,
    TextKey::F_Admin_Unlock,
    TextKey::F_User_Unlock,
    TextKey::F_Finger_State,
    TextKey::F_Finger_Test,
    TextKey::F_Logon,
    TextKey::F_Finger_Set,
    TextKey::F_Finger_Del,
    TextKey::F_User_Try,
    TextKey::F_Admin_Try,
    TextKey::F_User_Count,
    TextKey::F_Admin_Count,
    TextKey::F_Finger_Info1,
    TextKey::F_Admin_MAXTry,
    TextKey::F_Admin_Level,
    TextKey::F_User_MAXTry,
    TextKey::F_User_Level,
    TextKey::P_SAR_FINGER_NOT_EXIST,
    TextKey::P_SAR_FINGER_EXIST,
    TextKey::P_SAR_PIN_LOCKED,
    TextKey::P_SAR_APPLICATION_NOT_EXISTS,
    TextKey::P_FingerDeleteInfo,
    TextKey::P_FingerInput,
    TextKey::P_FingerVerify,
    TextKey::F_Input_Info1,
    TextKey::F_Input_Info2,
    TextKey::F_Input_OK,
    TextKey::F_Input_Exist,
    TextKey::F_Input_Error,
    TextKey::F_Test_Info1,
    TextKey::F_Test_Info2,
    TextKey::F_Wait_Info,
    TextKey::F_Test_OK,
    TextKey::F_Test_Error,
    TextKey::F_Verify_Info1,
    TextKey::F_Verify_Info2,
    TextKey::F_Verify_Format,
};

QString BuiltInFingerVeinText(TextKey key)
{
    QString text = BuiltInText(key);
    text.replace(QStringLiteral("指纹"), QStringLiteral("指静脉"));
    return text;
}

// Must not run after ReplaceWithFingerVein without a Restore between, or the vein texts would be
// kept as the fingerprint ones.
void TFingerWording::Save()
{
    for (size_t i = 0; i < kFingerWordingKeys.size(); ++i)
        copy_[i] = Tx(kFingerWordingKeys[i]);
    saved_ = true;
}

void TFingerWording::Restore()
{
    if (!saved_)
        return;
    for (size_t i = 0; i < kFingerWordingKeys.size(); ++i)
        SetText(kFingerWordingKeys[i], copy_[i]);
}

QString TFingerWording::Text(TextKey key, bool fingerVein) const
{
    const auto at = std::find(kFingerWordingKeys.begin(), kFingerWordingKeys.end(), key);
    if (at == kFingerWordingKeys.end())
        return Tx(key);
    const QString fingerprint =
        saved_ ? copy_[static_cast<size_t>(at - kFingerWordingKeys.begin())] : Tx(key);
    if (!fingerVein)
        return fingerprint;
    // The built-in vein text is used only if the language brings no vein text at all. If it brings
    // just one of the 41, the other 40 keep their fingerprint text in that language.
    if (!languageHasVein_)
        return BuiltInFingerVeinText(key);
    return languageVein_.value(static_cast<int>(key), fingerprint);
}

void TFingerWording::ReplaceWithFingerVein()
{
    for (TextKey key : kFingerWordingKeys)
        SetText(key, Text(key, true));
}

void TFingerWording::SetLanguageTexts(const QHash<int, QString> &fingerVein)
{
    // Cleared first so that nothing of the previous language remains. Keys outside the list are
    // dropped and do not count as the language having vein texts.
    languageVein_.clear();
    languageHasVein_ = false;
    for (TextKey key : kFingerWordingKeys) {
        const auto it = fingerVein.constFind(static_cast<int>(key));
        if (it != fingerVein.constEnd()) {
            languageVein_.insert(static_cast<int>(key), it.value());
            languageHasVein_ = true;
        }
    }
}

void TFingerWording::LanguageChanged(const QHash<int, QString> &fingerVein)
{
    SetLanguageTexts(fingerVein);
    // Needs the new language's fingerprint texts to be in place already. The vein wording is not
    // applied here; that takes another ApplyFingerModel.
    Save();
}

// appFolder must end with a separator, as the subfolder is appended directly. A picture that
// cannot be loaded leaves ok, error and hand as they were.
void LoadFingerPictures(const QString &appFolder, bool fingerVein, TFingerPictures &pictures)
{
    const QString folder =
        appFolder + (fingerVein ? QStringLiteral("res/FingerVein/") : QStringLiteral("res/Finger/"));
    auto load = [&folder](QPixmap &target, const char *name) {
        const QPixmap pixmap = LoadSharpPicture(folder + QLatin1String(name));
        if (!pixmap.isNull())
            target = pixmap;
    };
    load(pictures.ok, "FingerOK.png");
    load(pictures.error, "FingerError.png");
    if (QFileInfo::exists(folder + QStringLiteral("FingerDemo.gif")))
        pictures.demo = SharpPictureFile(folder + QStringLiteral("FingerDemo.gif"));
    if (!fingerVein)
        load(pictures.hand, "FingerHand.png");
    // These two are emptied first, so a missing file gives no picture instead of the one from the
    // previous set.
    pictures.enrolled = QPixmap();
    pictures.recognised = QPixmap();
    load(pictures.enrolled, "F1.bmp");
    load(pictures.recognised, "F2.bmp");
}

void ApplyFingerModel(bool fingerprint, bool fingerVein, const QString &appFolder, TFingerWording &wording,
                      TFingerPictures &pictures)
{
    if (!fingerprint)
        return;
    // Also loaded for a vein key: it supplies the hand, which the vein load skips, and stands in
    // for a missing vein ok, error or demo picture.
    LoadFingerPictures(appFolder, false, pictures);
    wording.Restore();
    if (!fingerVein)
        return;
    LoadFingerPictures(appFolder, true, pictures);
    wording.ReplaceWithFingerVein();
}

bool FingerLogonVisible(bool fingerprint, const QString &caption)
{
    return fingerprint && !ProductWithoutFingerLogon(caption);
}

bool ProductWithoutFingerLogon(const QString &caption)
{
    // The comparison is case-sensitive and looks only at the start of the caption, so an empty
    // caption does not match.
    return caption.startsWith(QLatin1String("R7X"));
}

} // namespace manager
