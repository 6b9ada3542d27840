// Fingerprint management page (TabSheet15) and the holder of its pictures (TabSheet17, never
// shown). The page shows the two hands with one button per finger (enrolled fingers marked),
// enrols or deletes a finger on a click, deletes all, unblocks, tests and trains fingers through
// the sensor dialogs, and runs the fingerprint login of the login page. It also switches the
// fingerprint and finger-vein wording and pictures.
#pragma once

#include "Page.h"
#include "finger/FingerActions.h"
#include "finger/FingerWording.h"

#include <memory>

class QTabWidget;

namespace manager {

class TFingerHand;

class TFingerPage : public TPage, private FingerHost
{
    Q_OBJECT

public:
    TFingerPage(const TPageContext &context, QWidget *parent = nullptr);
    ~TFingerPage() override;

    void ApplyTexts() override;
    void UpdateActions() override;
    // Shown for the current key by the tree dispatch.
    void Enter();
    // Refresh the fingerprint state of the current key for the user (also run when the login
    // page is shown, and by the SKF refresh).
    void RefreshFingerState(int userType = 1);
    // Loads the fingerprint pictures from the application folder (each only when its file
    // exists).
    void LoadPictures();

    // The login page's AcFingerlogon: run by this page, enabled while the user has fingers.
    void BindLogonAction(QAction *logon);
    // Keeps the current texts of the wording set (the window does so once its texts are applied,
    // and again after a language change).
    void SaveWording() { wording_.Save(); }
    TFingerWording &Wording() { return wording_; }
    // After a key search: the model of the keys' sensors (fingerprint, finger-vein or none).
    // Emits WordingChanged so the window applies its texts again.
    void ApplyModel(bool fingerprint, bool fingerVein);
    // The current key's model, applied when it differs from the one shown (a list may hold a
    // fingerprint key and a finger-vein key).
    void ApplyCurrentKeyModel();
    // The caption of a key's fingerprint node in its model's wording.
    QString NodeText(bool fingerVein) const { return wording_.Text(TextKey::F_User_Finger, fingerVein); }

    QTabWidget *Tabs() const { return PCFinger; }
    const TFingerPictures &Pictures() const { return pictures_; }
    TFingerActions &Actions() { return *actions_; }

signals:
    void WordingChanged();

private:
    // FingerHost
    QWidget *FingerOwner() override { return window(); }
    bool HasCurrentKey() override { return Keys().Current() != nullptr; }
    QByteArray CurrentSerial() override;
    int CurrentSlot() override;
    bool UserLoggedIn() override;
    void FingerLoggedIn() override;

    void ShowMarks(const std::array<bool, 10> &marks);
    std::array<QPixmap, 10> ButtonPictures() const;

    TFingerPictures pictures_;
    TFingerWording wording_;
    int appliedModel_ = 0; // 0 none, 2 fingerprint, 5 finger-vein
    std::unique_ptr<TFingerActions> actions_;

    QTabWidget *PCFinger = nullptr;
    TFingerHand *hand_ = nullptr;
    QLabel *LFingerInfo1 = nullptr;
    QAction *AcFingerInput = nullptr;
    QAction *AcFingerTest = nullptr;
    QAction *AcFingerDel = nullptr;
    QAction *AcFingerUnlock = nullptr;
    QAction *AcFingerStudy = nullptr;
    QAction *AcFingerlogon = nullptr;
};

class TFingerPicturesPage : public TPage
{
    Q_OBJECT

public:
    TFingerPicturesPage(const TPageContext &context, QWidget *parent = nullptr);
    // Shows the pictures the dialogs use.
    void ShowPictures(const TFingerPictures &pictures);

private:
    QLabel *ImgOK = nullptr;
    QLabel *ImgError = nullptr;
    QLabel *ImgFinger = nullptr;
    QLabel *IMGTemp = nullptr;
};

// A picture of the application folder into a label, when the file exists and reads.
void LoadPicture(QLabel *label, const QString &appFolder, const char *relative);

} // namespace manager
