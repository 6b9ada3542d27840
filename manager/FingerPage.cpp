/*
 * Connects the finger buttons and the hand picture to one TFingerActions object, which reaches the
 * current key through the page's FingerHost methods. Its signals come back to redraw the marks and
 * to enable testing and deleting. Entering the page applies the key's model first, then selects
 * its SKF application and refreshes the finger state. A model switch fills pictures_, from which
 * the hand and the marks are drawn. The second page keeps pictures in labels.
 */
#include "FingerPage.h"

#include "ManagerSkfApi.h"
#include "common/gateway/TokenGatewayApi.h"
#include "common/ui/Accessibility.h"
#include "common/ui/Pictures.h"
#include "finger/FingerHand.h"
#include "finger/FingerSensor.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>

namespace manager {

void LoadPicture(QLabel *label, const QString &appFolder, const char *relative)
{
    // A file that gives no pixmap leaves the label with whatever it showed before.
    const QPixmap pixmap = LoadSharpPicture(appFolder + QLatin1String(relative));
    if (!pixmap.isNull())
        label->setPixmap(pixmap);
}

TFingerPage::TFingerPage(const TPageContext &context, QWidget *parent) : TPage(context, "TabSheet15", parent)
{
    // Created before the connects below, which need the object. The cast is written here because
    // FingerHost is a private base, so make_unique could not do the conversion itself.
    actions_ = std::make_unique<TFingerActions>(
        SkfLibrary().Sensor(), Gateway(), static_cast<FingerHost &>(*this), pictures_,
        Config().appInfo.FingerRegTimes, Config().appInfo.FingerStudy);
    AcFingerInput = MakeAction("AcFingerInput");
    AcFingerTest = MakeAction("AcFingerTest");
    AcFingerDel = MakeAction("AcFingerDel");
    AcFingerUnlock = MakeAction("AcFingerUnlock");
    AcFingerStudy = MakeAction("AcFingerStudy");
    AcFingerStudy->setVisible(false); // runs after an enrolment, never from a button
    connect(AcFingerTest, &QAction::triggered, this, [this] { actions_->Test(ButtonPictures()); });
    connect(AcFingerDel, &QAction::triggered, this, [this] { actions_->DeleteAll(); });
    connect(AcFingerUnlock, &QAction::triggered, this, [this] { actions_->Unblock(); });
    connect(AcFingerStudy, &QAction::triggered, this, [this] { actions_->Study(); });
    // The finger buttons share the enrol-or-delete action; the action's data is the finger.
    connect(AcFingerInput, &QAction::triggered, this,
            [this] { actions_->FingerClicked(AcFingerInput->data().toInt()); });
    connect(actions_.get(), &TFingerActions::MarksChanged, this, &TFingerPage::ShowMarks);
    // With no finger enrolled there is nothing to test or delete, so both actions follow this
    // flag.
    connect(actions_.get(), &TFingerActions::EnrolledCountChanged, this, [this](bool any) {
        AcFingerTest->setEnabled(any);
        AcFingerDel->setEnabled(any);
    });

    auto *layout = new QVBoxLayout;
    PCFinger = new QTabWidget;
    PCFinger->setObjectName(QStringLiteral("PCFinger"));
    auto *tab = new QWidget;
    auto *tabLayout = new QVBoxLayout(tab);
    hand_ = new TFingerHand(tab);
    // The tag is stored before trigger(), because the triggered handler runs inside that call and
    // reads data() to learn which finger was clicked.
    connect(hand_, &TFingerHand::FingerClicked, this, [this](int tag) {
        AcFingerInput->setData(tag);
        AcFingerInput->trigger();
    });
    LFingerInfo1 = NamedLabel("LFingerInfo1", tab);
    LFingerInfo1->setWordWrap(true);
    tabLayout->addWidget(hand_, 0, Qt::AlignHCenter);
    tabLayout->addWidget(LFingerInfo1);
    tabLayout->addStretch(1);
    tabLayout->addLayout(ButtonRow({ActionButton(AcFingerTest), ActionButton(AcFingerUnlock),
                                    ActionButton(AcFingerDel), ActionButton(AcFingerStudy)}));
    // Added without a caption; ApplyTexts and Enter set it through index 0, so this has to stay
    // the first tab.
    PCFinger->addTab(tab, QString());
    layout->addWidget(PCFinger, 1);
    SetContent(layout);
}

TFingerPage::~TFingerPage() = default;

void TFingerPage::ApplyTexts()
{
    AcFingerTest->setText(Tx(TextKey::F_Finger_Test));
    AcFingerDel->setText(Tx(TextKey::F_Finger_Del));
    AcFingerUnlock->setText(Tx(TextKey::F_User_Unlock));
    PCFinger->setTabText(0, Tx(TextKey::F_User_Finger));
    LFingerInfo1->setText(Tx(TextKey::F_Finger_Info1));
    hand_->ApplyTexts();
    // Null until BindLogonAction has handed over the login page's action.
    if (AcFingerlogon)
        AcFingerlogon->setText(Tx(TextKey::F_Logon));
}

void TFingerPage::UpdateActions()
{
    if (AcFingerlogon)
        AcFingerlogon->setEnabled(actions_->LogonEnabled());
}

void TFingerPage::BindLogonAction(QAction *logon)
{
    AcFingerlogon = logon;
    // Bind once: a further call with the same action would add a second connection, and one click
    // would then run Logon() twice.
    connect(logon, &QAction::triggered, this, [this] { actions_->Logon(); });
    UpdateActions();
}

void TFingerPage::Enter()
{
    // The model goes first so that the marks drawn by the refresh use its pictures. The tab
    // caption is set last, from the wording then in force.
    ApplyCurrentKeyModel();
    RefreshFingerState();
    PCFinger->setTabText(0, Tx(TextKey::F_User_Finger));
}

void TFingerPage::RefreshFingerState(int /*userType*/)
{
    // The application is selected again on every refresh and kept in the key's record before the
    // actions read their state. Without a current key only the actions are refreshed.
    if (TKeyRecord *key = Keys().Current())
        key->skfApplication = SkfLibrary().SelectApplication(key->info);
    actions_->RefreshState();
    UpdateActions();
}

void TFingerPage::ShowMarks(const std::array<bool, 10> &marks)
{
    // Clearing first removes the marks of fingers that are no longer enrolled, since the loop only
    // adds pictures. Tags run from 1 to 10 and the array from 0 to 9, so marks[0] belongs to tag 1
    // and marks[9] to tag 10.
    hand_->ClearFingerPictures();
    for (int tag = 1; tag <= 10; ++tag) {
        if (marks[static_cast<size_t>(tag - 1)])
            hand_->SetFingerPicture(tag, pictures_.enrolled);
    }
}

std::array<QPixmap, 10> TFingerPage::ButtonPictures() const
{
    std::array<QPixmap, 10> pictures;
    // Same shift as in ShowMarks: the picture of tag 10 lands in element 9.
    for (int tag = 1; tag <= 10; ++tag)
        pictures[static_cast<size_t>(tag - 1)] = hand_->FingerPicture(tag);
    return pictures;
}

void TFingerPage::LoadPictures()
{
    // Starts with the fingerprint set but leaves appliedModel_ at its value, so on a fresh page
    // the first capable key still gets a full ApplyModel.
    LoadFingerPictures(Config().appFolder, false, pictures_);
    hand_->SetHandPicture(pictures_.hand);
}

void TFingerPage::ApplyCurrentKeyModel()
{
    const TKeyRecord *key = Keys().Current();
    if (!key || !key->fingerCapable)
        return;
    // After a fingerprint key the field holds 2: another fingerprint key changes nothing, while a
    // finger-vein key gives 5 and switches the page.
    if (appliedModel_ != (key->fingerVein ? 5 : 2))
        ApplyModel(true, key->fingerVein);
}

void TFingerPage::ApplyModel(bool fingerprint, bool fingerVein)
{
    // Keys without a sensor leave the last wording, pictures and appliedModel_ in place.
    if (!fingerprint)
        return;
    appliedModel_ = fingerVein ? 5 : 2;
    // Has to run before the lines below: they draw from the pictures it loads, and receivers of
    // WordingChanged apply texts from the wording it sets.
    ApplyFingerModel(fingerprint, fingerVein, Config().appFolder, wording_, pictures_);
    hand_->SetHandPicture(pictures_.hand);
    ShowMarks(actions_->Marks());
    emit WordingChanged();
}

QByteArray TFingerPage::CurrentSerial()
{
    const TKeyRecord *key = Keys().Current();
    if (!key)
        return {};
    // strnlen stops at the field's end, so a serial number that fills the field without a
    // terminating zero is still read correctly.
    return QByteArray(key->info.serialNumber, static_cast<qsizetype>(strnlen(
                                                  key->info.serialNumber, sizeof(key->info.serialNumber))));
}

int TFingerPage::CurrentSlot()
{
    const TKeyRecord *key = Keys().Current();
    // Slot -1 stands for no current key.
    return key ? key->slot : -1;
}

bool TFingerPage::UserLoggedIn()
{
    const TKeyRecord *key = Keys().Current();
    return key && key->loginState == LoginUser;
}

void TFingerPage::FingerLoggedIn()
{
    TKeyRecord *key = Keys().Current();
    if (!key)
        return;
    // The login state and the reloaded objects have to be in place before the certificate page
    // opens, as that page shows the logged-in key.
    key->loginState = LoginUser;
    Gateway().token_reload_all_objects(key->slot);
    Host().OpenCertificates();
}

TFingerPicturesPage::TFingerPicturesPage(const TPageContext &context, QWidget *parent)
    : TPage(context, "TabSheet17", parent)
{
    auto *layout = new QHBoxLayout;
    ImgOK = NamedLabel("ImgOK", this);
    ImgError = NamedLabel("ImgError", this);
    ImgFinger = NamedLabel("ImgFinger", this);
    IMGTemp = NamedLabel("IMGTemp", this);
    for (QLabel *l : {ImgOK, ImgError, ImgFinger, IMGTemp}) {
        // The page only holds the pictures for the dialogs; it is never shown.
        a11y::MarkDecorative(l);
        layout->addWidget(l);
    }
    SetContent(layout);
}

void TFingerPicturesPage::ShowPictures(const TFingerPictures &pictures)
{
    ImgOK->setPixmap(pictures.ok);
    ImgError->setPixmap(pictures.error);
    // demo is a file path, not a pixmap; when it is empty the label keeps its earlier picture.
    if (!pictures.demo.isEmpty())
        ImgFinger->setPixmap(QPixmap(pictures.demo));
}

} // namespace manager
