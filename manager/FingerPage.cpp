#include "FingerPage.h"

#include "ManagerDeps.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QTabWidget>
#include <QVBoxLayout>

namespace manager {

void LoadPicture(QLabel *label, const QString &appFolder, const char *relative)
{
    const QString path = appFolder + QLatin1String(relative);
    if (!QFileInfo::exists(path))
        return;
    QPixmap pixmap(path);
    if (!pixmap.isNull())
        label->setPixmap(pixmap);
}

TFingerPage::TFingerPage(const TPageContext &context, QWidget *parent) : TPage(context, "TabSheet15", parent)
{
    AcFingerTest = MakeAction("AcFingerTest");
    AcFingerDel = MakeAction("AcFingerDel");
    AcFingerUnlock = MakeAction("AcFingerUnlock");
    // The fingerprint functions are not part of this window yet.
    for (QAction *a : {AcFingerTest, AcFingerDel, AcFingerUnlock})
        a->setEnabled(false);

    auto *layout = new QVBoxLayout;
    PCFinger = new QTabWidget;
    PCFinger->setObjectName(QStringLiteral("PCFinger"));
    PCFinger->setAccessibleName(QStringLiteral("PCFinger"));
    auto *hand = new QWidget;
    auto *handLayout = new QVBoxLayout(hand);
    Imghand = NamedLabel("Imghand", hand);
    Imghand->setAlignment(Qt::AlignCenter);
    LFingerInfo1 = NamedLabel("LFingerInfo1", hand);
    LFingerInfo1->setWordWrap(true);
    handLayout->addWidget(Imghand, 1);
    handLayout->addWidget(LFingerInfo1);
    PCFinger->addTab(hand, QString());
    layout->addWidget(PCFinger, 1);
    SetContent(layout);
}

void TFingerPage::ApplyTexts()
{
    AcFingerTest->setText(Tx(TextKey::F_Finger_Test));
    AcFingerDel->setText(Tx(TextKey::F_Finger_Del));
    AcFingerUnlock->setText(Tx(TextKey::F_User_Unlock));
    PCFinger->setTabText(0, Tx(TextKey::F_User_Finger));
    LFingerInfo1->setText(Tx(TextKey::F_Finger_Info1));
}

void TFingerPage::Enter()
{
    RefreshFingerState();
    PCFinger->setTabText(0, Tx(TextKey::F_User_Finger));
}

void TFingerPage::RefreshFingerState(int /*userType*/)
{
    // Selecting the key's SKF application is the part of the refresh that the login and the key
    // information rows rely on.
    if (TKeyRecord *key = Keys().Current())
        key->skfApplication = SelectSkfApplication(key->info);
}

void TFingerPage::LoadPictures()
{
    LoadPicture(Imghand, Config().appFolder, "res/Finger/FingerHand.png");
}

TFingerPicturesPage::TFingerPicturesPage(const TPageContext &context, QWidget *parent)
    : TPage(context, "TabSheet17", parent)
{
    auto *layout = new QHBoxLayout;
    ImgOK = NamedLabel("ImgOK", this);
    ImgError = NamedLabel("ImgError", this);
    ImgFinger = NamedLabel("ImgFinger", this);
    IMGTemp = NamedLabel("IMGTemp", this);
    for (QLabel *l : {ImgOK, ImgError, ImgFinger, IMGTemp})
        layout->addWidget(l);
    SetContent(layout);
}

void TFingerPicturesPage::LoadPictures()
{
    LoadPicture(ImgOK, Config().appFolder, "res/Finger/FingerOK.png");
    LoadPicture(ImgError, Config().appFolder, "res/Finger/FingerError.png");
    LoadPicture(ImgFinger, Config().appFolder, "res/Finger/FingerDemo.gif");
}

} // namespace manager
