// Fingerprint management page (TabSheet15) and the holder of its pictures (TabSheet17, never
// shown). Only the sheet, its caption and pictures exist so far; the fingerprint functions
// (state refresh, test, delete, unlock, the dialogs) are built on this class.
#pragma once

#include "Page.h"

class QTabWidget;

namespace manager {

class TFingerPage : public TPage
{
    Q_OBJECT

public:
    TFingerPage(const TPageContext &context, QWidget *parent = nullptr);

    void ApplyTexts() override;
    // Shown for the current key by the tree dispatch.
    void Enter();
    // The fingerprint state of the current key for the user type (1 user); also run when the
    // login page is shown.
    void RefreshFingerState(int userType = 1);
    // Loads the page's pictures from the application folder (each only when its file exists).
    void LoadPictures();

    QTabWidget *Tabs() const { return PCFinger; }

private:
    QTabWidget *PCFinger = nullptr;
    QLabel *Imghand = nullptr;
    QLabel *LFingerInfo1 = nullptr;
    QAction *AcFingerTest = nullptr;
    QAction *AcFingerDel = nullptr;
    QAction *AcFingerUnlock = nullptr;
};

class TFingerPicturesPage : public TPage
{
    Q_OBJECT

public:
    TFingerPicturesPage(const TPageContext &context, QWidget *parent = nullptr);
    void LoadPictures();

private:
    QLabel *ImgOK = nullptr;
    QLabel *ImgError = nullptr;
    QLabel *ImgFinger = nullptr;
    QLabel *IMGTemp = nullptr;
};

// A picture of the application folder into a label, when the file exists and reads.
void LoadPicture(QLabel *label, const QString &appFolder, const char *relative);

} // namespace manager
