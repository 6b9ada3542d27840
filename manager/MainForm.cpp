// The window shell: layout, texts, pictures, the key search and the tree it fills, tree dispatch,
// timers, device events, first showing, closing and the commands from the monitor. Every page's
// behaviour lives in its own class (Page.h).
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

#include <array>
#include <cstring>

namespace manager {

namespace {

constexpr int kClientWidth = 674;
constexpr int kClientHeight = 432;
constexpr int kBannerHeight = 85;
constexpr int kTreeWidth = 220;

// Pictures of the tree's nodes (TreeIcon numbers).
enum TreeImage : int
{
    ImageKey = 0,
    ImageCerts = 3,
    ImageUserPin = 4,
    ImageSystem = 8,
    ImageFingerKey = 9,
    ImageKeyName = 11,
    ImageKeysRoot = 13,
    ImageError = 14,
    ImageFinger = 18,
    ImageRemoteUnlock = 22,
    ImageFingerVein = 23,
};

QTreeWidgetItem *AddNode(QTreeWidgetItem *parent, const QString &text, TreeNode kind, int key, int image)
{
    auto *node = new QTreeWidgetItem(parent, {text});
    node->setIcon(0, art::treeIcon(image));
    node->setData(0, Qt::UserRole, image);
    node->setData(0, kTreeNodeRole, kind);
    if (key >= 0)
        node->setData(0, kTreeKeyRole, key);
    return node;
}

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
    // Creation steps, in order.
    ApplyInterfaceTexts();
    // The fingerprint wording of the start language, kept for the model switch.
    fingerPage_->Wording().ReadLanguageFile(config_.languageFile);
    fingerPage_->SaveWording();
    ParsePidList(config_.appInfo.PID, pids_);
    systemPage_->List()->setIconSize(QSize(0, 0));

    usb_ = services_.CreateDeviceNotifier();
    connect(usb_.get(), &TUSB::DeviceArrival, this, &TMainForm::OnDeviceArrival);
    connect(usb_.get(), &TUSB::DeviceRemoval, this, &TMainForm::OnDeviceRemoval);

    ShowPage(PageKeyInfo);
    BuildTreeRoots();
    LoadPictures();
    skf_->Load(config_.appInfo.SKFLib);
    skf_->SetFingerStateHook([this] { fingerPage_->RefreshFingerState(); });
    StartMonitor();
    services_.ListenForCommands(this, [this](const QString &command) { HandleCommand(command); });
    if (windowTitle().left(3) == QLatin1String("R7X"))
        loginPage_->FingerLogonAction()->setVisible(false);
    UpdateActionStates();
    TraceStartup("created");
}

TMainForm::~TMainForm()
{
    // No notification may arrive while the window goes away; then the library is released.
    usb_.reset();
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
    TFindUSBKey = makeTimer("TFindUSBKey", intervals_.findUsbKey, &TMainForm::OnFindUSBKeyTick);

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

    tv = new QTreeWidget(central);
    tv->setObjectName(QStringLiteral("tv"));
    tv->setMinimumWidth(kTreeWidth);
    tv->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    tv->installEventFilter(this);
    tv->viewport()->installEventFilter(this);
    tv->setHeaderHidden(true);
    tv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tv->setMouseTracking(true); // hot tracking
    tv->setIconSize(QSize(16, 16));
    tv->setStyleSheet(
        QStringLiteral("QTreeWidget#tv { border: none; border-right: 1px solid palette(mid); }"
                       "QTreeWidget#tv::item { padding: 2px 0px; }"
                       "QTreeWidget#tv::item:hover:!selected { background: palette(alternate-base); }"
                       // The selection stays visible when the tree loses the focus.
                       "QTreeWidget#tv::item:selected { background: palette(highlight); color: "
                       "palette(highlighted-text); }"));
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
}

void TMainForm::ApplyInterfaceTexts()
{
    ApplyWindowFont();
    setWindowTitle(Tx(TextKey::P_Caption) + QStringLiteral("  V") + services_.ProgramVersion());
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

void TMainForm::BuildTreeRoots()
{
    tv->clear();
    auto *keysRoot = new QTreeWidgetItem(tv, {Tx(TextKey::Main_Form_Treeview)});
    keysRoot->setIcon(0, art::treeIcon(ImageKeysRoot));
    keysRoot->setData(0, kTreeNodeRole, NodeKeysRoot);
    auto *systemRoot = new QTreeWidgetItem(tv, {Tx(TextKey::Main_Form_PopupMenu_CheceSystem)});
    systemRoot->setIcon(0, art::treeIcon(ImageSystem));
    systemRoot->setData(0, kTreeNodeRole, NodeSystemRoot);
}

QTreeWidgetItem *TMainForm::KeyNode(int key) const
{
    QTreeWidgetItem *root = tv->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i) {
        QTreeWidgetItem *node = root->child(i);
        if (node->data(0, kTreeNodeRole).toInt() == NodeKey && node->data(0, kTreeKeyRole).toInt() == key)
            return node;
    }
    return nullptr;
}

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
        // The root's own position, as for every node without a key.
        keys_.SetCurrent(1);
        ShowPage(PageSystem);
        systemPage_->FillSystemInfo();
        break;
    case NodeSearchError:
        // Stands for no key: the information page, with nothing to show.
        keys_.SetCurrent(keys_.Count());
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
    if (QTreeWidgetItem *node = KeyNode(key))
        node->setText(0, name);
}

// ---------------------------------------------------------------------------------------------
// Key search

void TMainForm::AddKeyNodes(QTreeWidgetItem *root)
{
    for (int i = 0; i < keys_.Count(); ++i) {
        const TKeyRecord &k = keys_.At(i);
        auto *node = AddNode(root, Utf8Field(k.info.label, sizeof(k.info.label)).trimmed(), NodeKey, i,
                             k.fingerCapable ? ImageFingerKey : ImageKey);
        AddNode(node, Tx(TextKey::Main_Form_btn_SetUPIN), NodeUserPin, i, ImageUserPin);
        AddNode(node, Tx(TextKey::Main_Form_btn_SetKeyName), NodeKeyName, i, ImageKeyName);
        AddNode(node, Tx(TextKey::Main_Form_Groupbox), NodeCerts, i, ImageCerts);
        if (k.fingerCapable)
            AddNode(node, fingerPage_->NodeText(k.fingerVein), NodeFinger, i,
                    k.fingerVein ? ImageFingerVein : ImageFinger);
        AddNode(node, Tx(TextKey::P_Remoteunlock), NodeRemoteUnlock, i, ImageRemoteUnlock);
    }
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

    const TKeyModel::SearchResult found = keys_.Search(gateway_);
    if (keys_.Count() == 0) {
        AddNode(root, Tx(TextKey::K_GetKeyInfo_Error), NodeSearchError, -1, ImageError);
        root->setExpanded(true);
        tv->setCurrentItem(root);
        ShowPage(PageKeyInfo);
        TraceStartup("keys", QStringLiteral("count=0 rtn=%1").arg(found.rtn));
        return found.rtn;
    }

    loginPage_->FingerLogonAction()->setVisible(false);
    WaitWithMessages(intervals_.sensorLookup);
    // Each key's sensor is read from its own SKF device.
    std::vector<QByteArray> serials;
    for (int i = 0; i < keys_.Count(); ++i) {
        const TKeyInfo &info = keys_.At(i).info;
        serials.emplace_back(info.serialNumber,
                             static_cast<qsizetype>(strnlen(info.serialNumber, sizeof(info.serialNumber))));
    }
    const std::vector<FingerCapability> caps = skf_->QueryFingerCapabilities(serials);
    bool anyFinger = false;
    bool firstVein = false;
    for (size_t i = 0; i < caps.size(); ++i) {
        if (caps[i].fingerprint && !anyFinger)
            firstVein = caps[i].fingerVein;
        anyFinger = anyFinger || caps[i].fingerprint;
    }
    keys_.SetFingerCapability(anyFinger, firstVein);
    for (size_t i = 0; i < caps.size(); ++i) {
        keys_.At(static_cast<int>(i)).fingerCapable = caps[i].fingerprint;
        keys_.At(static_cast<int>(i)).fingerVein = caps[i].fingerVein;
    }
    // The wording and pictures follow the sensor of the first key that has one.
    fingerPage_->ApplyModel(anyFinger, firstVein);
    loginPage_->FingerLogonAction()->setVisible(FingerLogonVisible(anyFinger, windowTitle()));

    AddKeyNodes(root);
    // Keys that were found but did not answer are not listed; one error node says so.
    if (found.unread > 0)
        AddNode(root, Tx(TextKey::K_GetKeyInfo_Error), NodeSearchError, -1, ImageError);
    root->setExpanded(true);
    if (QTreeWidgetItem *first = KeyNode(0))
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
    searchAttempts_ = attempts;
    TFindUSBKey->start();
}

void TMainForm::OnFindUSBKeyTick()
{
    --searchAttempts_;
    if (searchAttempts_ <= 0) {
        TFindUSBKey->stop();
        return;
    }
    if (KeyDiscovery() != 0)
        return;
    if (keys_.Count() >= expectedKeyCount_) {
        TFindUSBKey->stop();
        TCheckInit->start();
    }
}

bool TMainForm::PidMatches(int pid) const
{
    return PidListContains(pids_, static_cast<uint32_t>(pid));
}

void TMainForm::OnDeviceArrival(int pid)
{
    if (!libraryReady_ || !PidMatches(pid))
        return;
    if (expectedKeyCount_ < 0)
        expectedKeyCount_ = 0;
    ++expectedKeyCount_;
    searchAttempts_ = 5;
    WaitWithMessages(intervals_.arrivalWait);
    TFindUSBKey->start();
}

void TMainForm::OnDeviceRemoval(int pid)
{
    if (!libraryReady_ || !PidMatches(pid))
        return;
    --expectedKeyCount_;
    bool allAnswer = keys_.Count() > 0;
    for (int i = 0; i < keys_.Count() && allAnswer; ++i) {
        // Probe into a scratch record so the listed key's data stays as shown.
        TKeyInfo probe;
        if (gateway_.token_get_info_ex(keys_.At(i).slot, probe) != 0)
            allAnswer = false;
    }
    if (!allAnswer)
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
