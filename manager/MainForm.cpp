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
#include "PinChangePage.h"
#include "RealManagerServices.h"
#include "RemoteUnlockPage.h"
#include "RenamePage.h"
#include "StartupTrace.h"
#include "SystemPage.h"
#include "TUSB.h"
#include "TreeIcons.h"
#include "common/gateway/TokenGatewayApi.h"
#include "common/ui/Accessibility.h"
#include "common/ui/MessageBoxes.h"
#include "common/ui/WaitWithMessages.h"
#include "finger/FingerWording.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScopeGuard>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include <array>

namespace manager {

namespace {

constexpr int kClientWidth = 674;
constexpr int kClientHeight = 432;
constexpr int kBannerHeight = 85;
constexpr int kTreeWidth = 220;

} // namespace

TMainForm::TMainForm(const ManagerConfig &config, QWidget *parent)
    : TMainForm(config, RealTokenGateway(), std::make_unique<RealManagerServices>(), nullptr,
                ManagerIntervals{}, parent)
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
    fingerPage_->Wording().ReadLanguageFile(config_.languageFile);
    fingerPage_->SaveWording();
    systemPage_->List()->setIconSize(QSize(0, 0));
    tracker_->Listen(services_.CreateDeviceNotifier());

    ShowPage(PageKeyInfo);
    BuildTreeRoots(tv);
    LoadPictures();
    skf_->Load(config_.appInfo.SKFLib);
    skf_->SetFingerStateHook([this] { fingerPage_->RefreshFingerState(); });
    StartMonitor();
    services_.ListenForCommands(this, [this](const QString &command) { HandleCommand(command); });
    if (ProductWithoutFingerLogon(windowTitle()))
        loginPage_->FingerLogonAction()->setVisible(false);
    UpdateActionStates();
    TraceStartup("created");
}

TMainForm::~TMainForm()
{
    // No notification may arrive while the window goes away; then the library is released.
    tracker_->StopListening();
    skf_->SetFingerStateHook(nullptr);
    keys_.CachedPin().Wipe();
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

    Image1 = NamedLabel("Image1", central);
    // The banner keeps its height and its picture's size; a wider window shows its colour beside it.
    Image1->setFixedHeight(kBannerHeight);
    Image1->setMinimumWidth(0);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Image1->setAutoFillBackground(true);
    a11y::MarkDecorative(Image1);
    {
        QPalette pal = Image1->palette();
        pal.setColor(QPalette::Window, QColor(0x1f, 0x4e, 0x8c));
        Image1->setPalette(pal);
    }
    outer->addWidget(Image1);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    outer->addLayout(body, 1);

    tv = CreateTree(central);
    tv->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    tv->installEventFilter(this);
    tv->viewport()->installEventFilter(this);
    connect(tv, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current, QTreeWidgetItem *) { TreeDispatch(current); });
    body->addWidget(tv);
    RPC = new QStackedWidget(central);
    RPC->setObjectName(QStringLiteral("RPC"));
    body->addWidget(RPC, 1);

    // Pages by index; the indexes without a sheet hold empty placeholders.
    keyInfoPage_ = new TKeyInfoPage(context_);
    pinChangePage_ = new TPinChangePage(context_);
    renamePage_ = new TRenamePage(context_);
    loginPage_ = new TLoginPage(context_);
    certPage_ = new TCertPage(context_);
    systemPage_ = new TSystemPage(context_);
    fingerPage_ = new TFingerPage(context_);
    picturesPage_ = new TFingerPicturesPage(context_);
    remoteUnlockPage_ = new TRemoteUnlockPage(context_);
    std::array<QWidget *, PageRemoteUnlock + 1> sheets{};
    sheets[PageKeyInfo] = keyInfoPage_;
    sheets[PageUserPin] = pinChangePage_;
    sheets[PageKeyName] = renamePage_;
    sheets[PageLogin] = loginPage_;
    sheets[PageCerts] = certPage_;
    sheets[PageSystem] = systemPage_;
    sheets[PageFinger] = fingerPage_;
    sheets[PagePictures] = picturesPage_;
    sheets[PageRemoteUnlock] = remoteUnlockPage_;
    for (QWidget *&p : sheets) {
        if (!p)
            p = new QWidget;
        else
            pages_.append(static_cast<TPage *>(p));
        RPC->addWidget(p);
    }
    connect(keyInfoPage_->RefreshAction(), &QAction::triggered, this, &TMainForm::OnFindKeyRefresh);
    fingerPage_->BindLogonAction(loginPage_->FingerLogonAction());
    connect(fingerPage_, &TFingerPage::WordingChanged, this, &TMainForm::ApplyInterfaceTexts);

    setCentralWidget(central);
    // Moving the pages into the window puts their widgets back in the order they were made: the
    // fields first again, now that they sit in the window.
    for (TPage *page : pages_)
        page->OrderTabs();
    // The designed size by default; the content's minimum (which grows with the font) below it.
    resize(QSize(kClientWidth, kClientHeight).expandedTo(minimumSizeHint()));
    setWindowIcon(art::applicationIcon());
}

// ---------------------------------------------------------------------------------------------
// Texts, font and pictures

void TMainForm::ApplyWindowFont()
{
    setFont(InterfaceFont());
    // The tree keeps its designed width at the default font and widens with a larger one.
    const double scale = tv->font().pointSizeF() / QApplication::font().pointSizeF();
    tv->setFixedWidth(std::max(kTreeWidth, static_cast<int>(kTreeWidth * scale)));
}

void TMainForm::ApplyInterfaceTexts()
{
    ApplyWindowFont();
    // The caption without the blanks it may carry, one blank, then the version.
    setWindowTitle(Tx(TextKey::P_Caption).simplified() + QStringLiteral(" V") + services_.ProgramVersion());
    tv->setAccessibleName(Tx(TextKey::Main_Form_Treeview));

    if (QTreeWidgetItem *root = tv->topLevelItem(0))
        root->setText(0, Tx(TextKey::Main_Form_Treeview));
    if (QTreeWidgetItem *root = tv->topLevelItem(1))
        root->setText(0, Tx(TextKey::Main_Form_PopupMenu_CheceSystem));
    for (TPage *page : pages_)
        page->ApplyTexts();
}

void TMainForm::LoadPictures()
{
    LoadPicture(Image1, config_.appFolder, "res/top_img.jpg");
    fingerPage_->LoadPictures();
    picturesPage_->ShowPictures(fingerPage_->Pictures());
}

void TMainForm::StartMonitor()
{
    const QString name = config_.appInfo.APPMonName.trimmed();
    if (name.isEmpty())
        return;
    const QString path = config_.appFolder + name;
    if (!QFileInfo(path).isFile())
        return;
    services_.StartProgram(path);
}

// ---------------------------------------------------------------------------------------------
// Tree and pages

void TMainForm::ShowPage(int index)
{
    RPC->setCurrentIndex(index);
    UpdateActionStates();
}

void TMainForm::UpdateActionStates()
{
    for (TPage *page : pages_)
        page->UpdateActions();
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
        systemPage_->FillSystemInfo();
        break;
    case NodeSearchError:
        // Stands for no key: the information page, with nothing to show.
        keys_.SetCurrentToNone();
        ShowPage(PageKeyInfo);
        break;
    case NodeKey:
        ShowPage(PageKeyInfo);
        SelectKey(keyData.toInt());
        keyInfoPage_->ShowKeyInfo(keys_.CurrentIndex());
        break;
    case NodeUserPin:
        ShowPage(PageUserPin);
        break;
    case NodeKeyName:
        ShowPage(PageKeyName);
        renamePage_->Enter();
        break;
    case NodeCerts:
        if (keys_.Current() && keys_.Current()->loginState == LoginUser) {
            ShowCertificates();
        } else {
            ShowPage(PageLogin);
            fingerPage_->ApplyCurrentKeyModel();
            loginPage_->Enter();
            TSetFocusUPIN->start();
            fingerPage_->RefreshFingerState();
        }
        break;
    case NodeFinger:
        fingerPage_->Enter();
        ShowPage(PageFinger);
        break;
    case NodeRemoteUnlock:
        remoteUnlockPage_->Enter();
        ShowPage(PageRemoteUnlock);
        break;
    }
}

void TMainForm::ShowCertificates()
{
    ShowPage(PageCerts);
    certPage_->BuildCertTree(keys_.CurrentIndex());
    certPage_->UpdateActions();
}

void TMainForm::OpenCertificates()
{
    // After a login the user goes on in the certificate tree.
    ShowCertificates();
    certPage_->FocusTree();
}

void TMainForm::KeyRenamed(int key, const QString &name)
{
    if (QTreeWidgetItem *node = KeyNode(tv, key))
        node->setText(0, name);
}

// ---------------------------------------------------------------------------------------------
// Key search

void TMainForm::ReadKeySensors()
{
    // Each key's sensor is read from its own SKF device.
    const std::vector<FingerCapability> caps = skf_->QueryFingerCapabilities(keys_.Serials());
    std::vector<std::pair<bool, bool>> sensors;
    for (const FingerCapability &cap : caps)
        sensors.emplace_back(cap.fingerprint, cap.fingerVein);
    keys_.SetKeySensors(sensors);
}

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
    keyInfoPage_->Clear();
    certPage_->UpdateActions();
    QTreeWidgetItem *root = tv->topLevelItem(0);
    {
        // Selecting a node of the old tree while it is emptied must not dispatch to pages.
        const QSignalBlocker block(tv);
        if (tv->currentItem() && tv->currentItem() != root && tv->currentItem()->parent())
            tv->setCurrentItem(root);
        qDeleteAll(root->takeChildren());
    }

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

    loginPage_->FingerLogonAction()->setVisible(false);
    WaitWithMessages(intervals_.sensorLookup);
    ReadKeySensors();
    // The wording and pictures follow the sensor of the first key that has one.
    fingerPage_->ApplyModel(keys_.FingerCapable(), keys_.FingerVein());
    loginPage_->FingerLogonAction()->setVisible(FingerLogonVisible(keys_.FingerCapable(), windowTitle()));

    AddKeyNodes(root, keys_, [this](bool vein) { return fingerPage_->NodeText(vein); });
    // Keys that were found but did not answer are not listed; one error node says so.
    if (found.unread > 0)
        AddSearchErrorNode(root);
    root->setExpanded(true);
    if (QTreeWidgetItem *first = KeyNode(tv, 0))
        first->setExpanded(true);

    {
        const QSignalBlocker block(tv);
        tv->setCurrentItem(root);
    }
    keys_.SetCurrent(0);
    keyInfoPage_->ShowKeyInfo(0);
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

void TMainForm::OnCheckInitTick()
{
    TCheckInit->stop();
    // Only keys whose records were read: an unread key is no uninitialised key.
    for (int i = 0; i < keys_.Count(); ++i) {
        if (keys_.At(i).info.initialised == 0) {
            ShowMessage(Tx(TextKey::Init_Info));
            return;
        }
    }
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
    if (treeByKeyboard_ && tv->hasFocus())
        return;
    loginPage_->FocusPin();
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == tv && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Enter on a node goes into its page.
            if (auto *page = qobject_cast<TPage *>(RPC->currentWidget())) {
                if (RPC->currentIndex() == PageLogin)
                    loginPage_->FocusPin();
                else
                    page->FocusFirstField();
                return true;
            }
        }
        treeByKeyboard_ = true;
    } else if (watched == tv->viewport() && event->type() == QEvent::MouseButtonPress) {
        treeByKeyboard_ = false;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // Closing is always allowed; the cached PIN does not outlive the window.
    TFindUSBKey->stop();
    TCheckInit->stop();
    TSetFocusUPIN->stop();
    keys_.CachedPin().Wipe();
    event->accept();
}

void TMainForm::HandleCommand(const QString &command)
{
    if (command == QLatin1String("CLOSE")) {
        close();
    } else if (command == QLatin1String("LoadCert")) {
        if (RPC->currentIndex() == PageCerts)
            certPage_->OnRefreshCerts();
        else if (TKeyRecord *key = keys_.Current())
            key->loginState = LoginPresent;
    }
}

void TMainForm::ShowMessage(const QString &text)
{
    ShowInformation(this, text);
}

} // namespace manager
