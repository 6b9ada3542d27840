// The window shell: layout, texts, pictures, the tree filled from the key tracker's searches,
// tree dispatch, timers, first showing, closing and the commands from the monitor. Every page's
// behaviour lives in its own class (Page.h); the key tracking is the shared KeyTracker's.
#include "MainForm.h"
#include "common/ui/InterfaceFont.h"

#include "CertPage.h"
#include "FingerPage.h"
#include "Formatting.h"
#include "KeyInfoPage.h"
#include "LoginPage.h"
#include "RealManagerServices.h"
#include "RemoteUnlockPage.h"
#include "RenamePage.h"
#include "StartupTrace.h"
#include "SystemPage.h"
#include "TUSB.h"
#include "TreeIcons.h"
#include "TreeKeyboard.h"
#include "common/gateway/ModuleWaits.h"
#include "common/gateway/TokenGatewayApi.h"
#include "common/texts/ProgramTexts.h"
#include "common/ui/Accessibility.h"
#include "common/ui/MessageBoxes.h"
#include "common/ui/WaitWithMessages.h"
#include "finger/FingerWording.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScopeGuard>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace manager {

namespace {

constexpr int kClientWidth = 674;
constexpr int kClientHeight = 432;
constexpr int kBannerHeight = 85;

} // namespace

TMainForm::TMainForm(const ManagerConfig &config, TokenGatewayApi &gateway, QWidget *parent)
    : TMainForm(config, gateway, std::make_unique<RealManagerServices>(), nullptr, ManagerIntervals{}, parent)
{}

TMainForm::TMainForm(const ManagerConfig &config, TokenGatewayApi &gateway, ManagerServices &services,
                     const ManagerIntervals &intervals, QWidget *parent)
    : TMainForm(config, gateway, nullptr, &services, intervals, parent)
{}

TMainForm::TMainForm(const ManagerConfig &config, TokenGatewayApi &gateway,
                     std::unique_ptr<ManagerServices> owned, ManagerServices *services,
                     const ManagerIntervals &intervals, QWidget *parent)
    : QMainWindow(parent), config_(config), gateway_(gateway), ownedServices_(std::move(owned)),
      services_(ownedServices_ ? *ownedServices_ : *services), intervals_(intervals),
      skf_(services_.CreateSkf()), context_{keys_, gateway_, *this, config_, services_, *skf_}
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    BuildUi();
    KeyTrackerSettings tracking;
    tracking.tableLimit = kMaxKeys;
    tracking.searchInterval = intervals_.findUsbKey;
    tracking.arrivalWait = intervals_.arrivalWait;
    tracker_ = new KeyTracker(gateway_, config_.appInfo.PID, tracking, this);
    TFindUSBKey = tracker_->SearchTimer();
    tracker_->SetSearchStep([this] { return KeyDiscovery(); });
    connect(tracker_, &KeyTracker::SearchDone, TCheckInit, qOverload<>(&QTimer::start));
    connect(tracker_, &KeyTracker::Removal, this, &TMainForm::OnDeviceRemoval);
    // Creation steps, in order.
    ApplyInterfaceTexts();
    // The fingerprint wording of the start language, kept for the model switch.
    pages_->finger->Wording().SetLanguageTexts(config_.fingerVeinTexts);
    pages_->finger->SaveWording();
    pages_->system->List()->setIconSize(QSize(0, 0));
    tracker_->Listen(services_.CreateDeviceNotifier());

    ShowPage(PageKeyInfo);
    BuildTreeRoots(tv);
    LoadPictures();
    skf_->Load(config_.appInfo.SKFLib);
    skf_->SetFingerStateHook([this] { pages_->finger->RefreshFingerState(); });
    StartMonitor();
    services_.ListenForCommands(this, [this](const QString &command) { HandleCommand(command); });
    if (ProductWithoutFingerLogon(windowTitle()))
        pages_->login->FingerLogonAction()->setVisible(false);
    UpdateActionStates();
    TraceStartup("created");
}

TMainForm::~TMainForm()
{
    // No notification may arrive while the window goes away; then the library is released.
    tracker_->StopListening();
    skf_->SetFingerStateHook(nullptr);
    TokenGateway::SetNotAnsweringHandler(nullptr);
    if (firstShown_)
        gateway_.uninit_pkcs11();
}

// ---------------------------------------------------------------------------------------------
// Layout

void TMainForm::BuildUi()
{
    auto makeTimer = [this](const char *name, int ms, void (TMainForm::*tick)()) {
        auto *timer = new QTimer(this);
        timer->setObjectName(QLatin1String(name));
        timer->setInterval(ms);
        connect(timer, &QTimer::timeout, this, tick);
        return timer;
    };
    TCloseProject = makeTimer("TCloseProject", intervals_.closeProject, &TMainForm::OnCloseProjectTick);
    TSetFocusUPIN = makeTimer("TSetFocusUPIN", intervals_.setFocusUPin, &TMainForm::OnSetFocusUPINTick);
    TCheckInit = makeTimer("TCheckInit", intervals_.checkInit, &TMainForm::OnCheckInitTick);

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    Image1 = CreateBanner(central, kBannerHeight);
    outer->addWidget(Image1);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    outer->addLayout(body, 1);

    tv = CreateTree(central);
    tv->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    treeKeyboard_ = new TreeKeyboard(tv, [this] { return EnterPage(); });
    connect(tv, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current, QTreeWidgetItem *) { TreeDispatch(current); });
    body->addWidget(tv);
    pages_ = std::make_unique<TPageStack>(context_, central);
    body->addWidget(pages_->Host(), 1);
    connect(pages_->keyInfo->RefreshAction(), &QAction::triggered, this, &TMainForm::OnFindKeyRefresh);
    pages_->finger->BindLogonAction(pages_->login->FingerLogonAction());
    connect(pages_->finger, &TFingerPage::WordingChanged, this, &TMainForm::ApplyInterfaceTexts);

    setCentralWidget(central);
    // Moving the pages into the window puts their widgets back in the order they were made: the
    // fields first again, now that they sit in the window.
    pages_->OrderTabs();
    // The designed size by default; the content's minimum (which grows with the font) below it.
    resize(QSize(kClientWidth, kClientHeight).expandedTo(minimumSizeHint()));
    setWindowIcon(art::applicationIcon());
}

// ---------------------------------------------------------------------------------------------
// Texts, font and pictures

void TMainForm::ApplyWindowFont()
{
    setFont(InterfaceFont());
    // The tree's style sheet keeps it from taking the window's font on its own.
    tv->setFont(font());
    FitTreeWidth(tv);
    // Before the first showing the window takes the designed size grown with the font; once shown,
    // the layout's minimum keeps the content in view and the user's size stays.
    if (!isVisible())
        resize(SizeForInterfaceFont(this, QSize(kClientWidth, kClientHeight)));
}

void TMainForm::ApplyInterfaceTexts()
{
    ApplyWindowFont();
    // The caption without the blanks it may carry, one blank, then the version.
    setWindowTitle(Tx(TextKey::P_Caption).simplified() + QStringLiteral(" V") + services_.ProgramVersion());
    ApplyTreeTexts(tv);
    pages_->ApplyTexts();
}

void TMainForm::LoadPictures()
{
    LoadPicture(Image1, config_.appFolder, "res/top_img.jpg");
    pages_->finger->LoadPictures();
    pages_->pictures->ShowPictures(pages_->finger->Pictures());
}

void TMainForm::StartMonitor()
{
    const QString path = config_.MonitorProgramPath();
    if (!path.isEmpty())
        services_.StartProgram(path);
}

// ---------------------------------------------------------------------------------------------
// Tree and pages

void TMainForm::ShowPage(int index)
{
    pages_->Show(index);
    // The page host is read as the name of the node that shows the page ("Change PIN"), so a
    // screen reader entering the page says which one it is.
    const QTreeWidgetItem *node = tv ? tv->currentItem() : nullptr;
    pages_->Host()->setAccessibleName(node ? node->text(0) : QString());
    UpdateActionStates();
}

void TMainForm::UpdateActionStates()
{
    pages_->UpdateActions();
}

void TMainForm::SelectKey(int key)
{
    keys_.SetCurrent(key);
    if (TKeyRecord *record = keys_.Current())
        record->skfApplication = skf_->SelectApplication(record->info);
}

void TMainForm::TreeDispatch(QTreeWidgetItem *node)
{
    if (!node)
        return;
    const auto kind = static_cast<TreeNode>(node->data(0, kTreeNodeRole).toInt());
    const QVariant keyData = node->data(0, kTreeKeyRole);
    if (keyData.isValid())
        keys_.SetCurrent(keyData.toInt());

    switch (kind) {
    case NodeKeysRoot:
        keys_.SetCurrent(0);
        break;
    case NodeSystemRoot:
        keys_.SetCurrentToNode(tv->indexOfTopLevelItem(node));
        ShowPage(PageSystem);
        pages_->system->FillSystemInfo();
        break;
    case NodeSearchError:
        // Stands for no key: the information page, with nothing to show.
        keys_.SetCurrentToNone();
        ShowPage(PageKeyInfo);
        break;
    case NodeKey:
        ShowPage(PageKeyInfo);
        SelectKey(keyData.toInt());
        pages_->keyInfo->ShowKeyInfo(keys_.CurrentIndex());
        break;
    case NodeUserPin:
        ShowPage(PageUserPin);
        break;
    case NodeKeyName:
        ShowPage(PageKeyName);
        pages_->rename->Enter();
        break;
    case NodeCerts:
        if (keys_.Current() && keys_.Current()->loginState == LoginUser) {
            ShowCertificates();
        } else {
            ShowPage(PageLogin);
            pages_->finger->ApplyCurrentKeyModel();
            pages_->login->Enter();
            TSetFocusUPIN->start();
            pages_->finger->RefreshFingerState();
        }
        break;
    case NodeFinger:
        pages_->finger->Enter();
        ShowPage(PageFinger);
        break;
    case NodeRemoteUnlock:
        pages_->remoteUnlock->Enter();
        ShowPage(PageRemoteUnlock);
        break;
    }
}

void TMainForm::ShowCertificates()
{
    ShowPage(PageCerts);
    pages_->certs->BuildCertTree(keys_.CurrentIndex());
    pages_->certs->UpdateActions();
}

void TMainForm::OpenCertificates()
{
    // After a login the user goes on in the certificate tree.
    ShowCertificates();
    pages_->certs->FocusTree();
}

void TMainForm::KeyRenamed(int key, const QString &name)
{
    if (QTreeWidgetItem *node = KeyNode(tv, key))
        node->setText(0, name);
}

// ---------------------------------------------------------------------------------------------
// Key search

int TMainForm::KeyDiscovery()
{
    // The search waits with messages running, so a refresh click or a search timer tick can ask
    // for another search meanwhile. Run inside this one, it would rebuild the tree under it and
    // every key would be listed twice; it is answered as not done, so a timer tries again.
    if (searching_)
        return kSearchRunning;
    searching_ = true;
    const auto searchDone = qScopeGuard([this] { searching_ = false; });

    keys_.Clear();
    pages_->keyInfo->Clear();
    pages_->certs->UpdateActions();
    QTreeWidgetItem *root = ClearKeyNodes(tv);

    const KeySearchResult found = tracker_->Search();
    keys_.Load(*tracker_);
    // The view is rebuilt from every search: no key that went is left to settle.
    tracker_->ForgetGone();
    if (keys_.Count() == 0) {
        AddSearchErrorNode(root);
        root->setExpanded(true);
        tv->setCurrentItem(root);
        ShowPage(PageKeyInfo);
        TraceStartup("keys", QStringLiteral("count=0 rtn=%1").arg(found.rtn));
        return found.rtn;
    }

    pages_->login->FingerLogonAction()->setVisible(false);
    // The pause lets the keys' SKF devices settle before they are asked for their sensors; with no
    // SKF library loaded (a card driver's PKCS#11 module alone) nothing is asked, so none is due.
    if (skf_->Loaded())
        WaitWithMessages(intervals_.sensorLookup);
    // Each key's sensor is read from its own SKF device.
    keys_.SetKeySensors(skf_->QueryFingerCapabilities(keys_.Serials()));
    // The wording and pictures follow the sensor of the first key that has one.
    pages_->finger->ApplyModel(keys_.FingerCapable(), keys_.FingerVein());
    pages_->login->FingerLogonAction()->setVisible(FingerLogonVisible(keys_.FingerCapable(), windowTitle()));

    AddKeyNodes(root, keys_, [this](bool vein) { return pages_->finger->NodeText(vein); });
    // Keys that were found but did not answer are not listed; one error node says so.
    if (found.unread > 0)
        AddSearchErrorNode(root);
    ExpandKeyNodes(tv);
    keys_.SetCurrent(0);
    pages_->keyInfo->ShowKeyInfo(0);
    ShowPage(PageKeyInfo);
    TraceStartup("keys", QStringLiteral("count=%1 unread=%2").arg(keys_.Count()).arg(found.unread));
    return 0;
}

void TMainForm::OnFindKeyRefresh()
{
    if (KeyDiscovery() == 0)
        TCheckInit->start();
}

void TMainForm::ScheduleSearch(int attempts)
{
    tracker_->ScheduleSearch(attempts);
}

void TMainForm::OnDeviceRemoval()
{
    // A key that went, or no key listed: exactly one search, one interval later.
    if (!tracker_->StillAnswer())
        ScheduleSearch(2);
}

void TMainForm::OnKeyNotAnswering()
{
    // Said once per stall; the key is gone for the window until a search finds it again.
    ShowKeyMessageWithoutWaiting(this, QString(), QMessageBox::Information, Pt(ProgramText::KeyNotAnswering),
                                 {});
    OnDeviceRemoval();
}

void TMainForm::OnCheckInitTick()
{
    TCheckInit->stop();
    if (keys_.AnyUninitialised())
        ShowMessage(Tx(TextKey::Init_Info));
}

// ---------------------------------------------------------------------------------------------
// Start, timers, close, commands

void TMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (firstShown_)
        return;
    firstShown_ = true;
    TraceStartup("shown");
    if (QScreen *screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // The start work runs after the window has been painted once.
    QTimer::singleShot(0, this, &TMainForm::FirstShowing);
}

void TMainForm::FirstShowing()
{
    WaitWithMessages(intervals_.firstShowing);
    const TAPPInfo &info = config_.appInfo;
    TokenGateway::SetModuleTimeout(info.ModuleTimeout);
    TokenGateway::SetNotAnsweringHandler([this] { OnKeyNotAnswering(); });
    const int rtn = gateway_.InitTokenLibrary(info.PKCS11Lib, info.USBEnumString, info.OEMID, info.APPName);
    if (rtn == 0) {
        libraryReady_ = true;
        tracker_->SetReady(true);
        KeyDiscovery();
    } else {
        libraryReady_ = false;
        TCloseProject->start();
    }
    TCheckInit->start();
    emit StartupFinished();
}

void TMainForm::OnCloseProjectTick()
{
    TCloseProject->stop();
    ShowMessage(Tx(TextKey::K_pkcs11Init_Error));
    close();
}

void TMainForm::OnSetFocusUPINTick()
{
    TSetFocusUPIN->stop();
    // A node reached with the arrow keys keeps the focus in the tree; Tab or Enter goes on.
    if (treeKeyboard_->KeepsFocus())
        return;
    pages_->login->FocusPin();
}

bool TMainForm::EnterPage()
{
    TPage *page = pages_->CurrentPage();
    if (!page)
        return false;
    if (pages_->CurrentIndex() == PageLogin)
        pages_->login->FocusPin();
    else
        page->FocusFirstField();
    return true;
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // Closing is always allowed.
    TFindUSBKey->stop();
    TCheckInit->stop();
    TSetFocusUPIN->stop();
    // A module call in progress must not hold the closing window for its whole deadline.
    TokenGateway::EndModuleWaits();
    event->accept();
}

void TMainForm::HandleCommand(const QString &command)
{
    if (command == QLatin1String("CLOSE")) {
        close();
    } else if (command == QLatin1String("LoadCert")) {
        if (pages_->CurrentIndex() == PageCerts)
            pages_->certs->OnRefreshCerts();
        else if (TKeyRecord *key = keys_.Current())
            key->loginState = LoginPresent;
    }
}

void TMainForm::ShowMessage(const QString &text)
{
    ShowInformation(this, text);
}

} // namespace manager
