// The fingerprint and finger-vein wording and pictures of the manager. A fingerprint key shows
// the language's fingerprint texts and the pictures of res/Finger; a finger-vein key shows the
// finger-vein texts and the pictures of res/FingerVein.
#pragma once

#include "InterfaceTexts.h"

#include <QHash>
#include <QPixmap>
#include <QString>

#include <array>

namespace manager {

// The interface texts that differ between the two models.
extern const std::array<TextKey, 41> kFingerWordingKeys;

// The built-in finger-vein text of an entry: its built-in text with every "指纹" replaced by
// "指静脉".
QString BuiltInFingerVeinText(TextKey key);

class TFingerWording
{
public:
    // Keeps a copy of the current texts of the set (the language's fingerprint wording).
    void Save();
    // Puts the saved copy back.
    void Restore();
    // Sets the finger-vein texts: those of the language file's [FingerVein] section when it has
    // one (a key it lacks keeps the language's own text), else the built-in finger-vein texts.
    void ReplaceWithFingerVein();
    // Takes the finger-vein words of the loaded language (its file's [FingerVein] section, by
    // TextKey value, as the configuration carries it; empty when it has none).
    void SetLanguageTexts(const QHash<int, QString> &fingerVein);
    // After another language file was loaded into the text table: its finger-vein words are
    // taken and the set is saved again, so that a later restore brings back the new language and
    // never the old one.
    void LanguageChanged(const QHash<int, QString> &fingerVein);

    bool saved() const { return saved_; }
    // The text of one entry of the set in either wording, without switching the table: the saved
    // fingerprint text (the current one before anything was saved), or the finger-vein text.
    QString Text(TextKey key, bool fingerVein) const;

private:
    bool saved_ = false;
    std::array<QString, 41> copy_;
    QHash<int, QString> languageVein_; // by TextKey value
    bool languageHasVein_ = false;
};

// The pictures the page and the dialogs share.
struct TFingerPictures
{
    QPixmap ok;         // ImgOK: success picture of the dialogs
    QPixmap error;      // ImgError: failure picture
    QString demo;       // ImgFinger: file of the animated picture that invites the finger
    QPixmap hand;       // Imghand: the two hands behind the finger buttons
    QPixmap enrolled;   // image 0 of IL32: mark of an enrolled finger
    QPixmap recognised; // image 1 of IL32: mark of the finger just recognised
};

// Loads the pictures of res/Finger (fingerVein false) or res/FingerVein (the hand is not
// reloaded) from the application folder (ending in '/'); a picture whose file is missing keeps
// its previous content, except the two marks, which are cleared first.
void LoadFingerPictures(const QString &appFolder, bool fingerVein, TFingerPictures &pictures);

// Applies a key list's model after a key search: with a fingerprint sensor, the pictures of
// res/Finger and the saved wording back; with a finger-vein sensor, then the pictures of
// res/FingerVein and the finger-vein wording. A list without a sensor changes nothing. The
// caller applies the texts to its windows again.
void ApplyFingerModel(bool fingerprint, bool fingerVein, const QString &appFolder, TFingerWording &wording,
                      TFingerPictures &pictures);
// Whether the fingerprint login is offered: a key list with a sensor, in a window whose caption
// does not begin with "R7X".
bool FingerLogonVisible(bool fingerprint, const QString &caption);
// The product whose window caption begins with "R7X" has no fingerprint login.
bool ProductWithoutFingerLogon(const QString &caption);

} // namespace manager
