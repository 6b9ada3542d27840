// The window shell: layout, texts, pictures, tree roots, tree dispatch, timers, first showing,
// closing and the commands from the monitor.
#include "MainForm.h"

#include "Formatting.h"
#include "ManagerDeps.h"
#include "common/ui/MessageBoxes.h"
#include "StartupTrace.h"
#include "TUSB.h"
#include "common/ui/WaitWithMessages.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace TokenGateway;

namespace manager {

namespace {

constexpr int kClientWidth = 674;
constexpr int kClientHeight = 432;
constexpr int kBannerHeight = 85;
constexpr int kTreeWidth = 220;
constexpr int kPinMaxChars = 16;

QString Colon(TextKey key)
{
    return Tx(key) + QLatin1Char(':');
}

QLabel *NamedLabel(const char *name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

QLineEdit *PinEdit(const char *name, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setEchoMode(QLineEdit::Password);
    edit->setMaxLength(kPinMaxChars);
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    return edit;
}

QTreeWidget *ReportList(const char *name, QWidget *parent)
{
    auto *list = new QTreeWidget(parent);
    list->setObjectName(QLatin1String(name));
    list->setColumnCount(2);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setAlternatingRowColors(true);
    list->header()->setStretchLastSection(true);
    list->header()->setSectionsMovable(false);
    return list;
}

// A page with a little padding around its content.
QWidget *PageFrame(const char *name, QLayout *content)
{
    auto *page = new QWidget;
    page->setObjectName(QLatin1String(name));
    content->setContentsMargins(10, 10, 10, 10);
    page->setLayout(content);
    return page;
}

QHBoxLayout *ButtonRow(std::initializer_list<QWidget *> buttons)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    for (QWidget *b : buttons)
        row->addWidget(b);
    return row;
}

} // namespace

TMainForm::TMainForm(const ManagerConfig &config, QWidget *parent) : QMainWindow(parent), config_(config)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    BuildUi();
    // Creation steps, in order.
    ApplyInterfaceTexts();
    loginState_.fill(LoginNone);
    ParsePidList(config_.appInfo.PID, pids_);
    LVSystemInfo->setIconSize(QSize(0, 0));

    usb_ = CreateDeviceNotifier(
        this, [this](int pid) { OnDeviceArrival(pid); }, [this](int pid) { OnDeviceRemoval(pid); });

    ShowPage(PageKeyInfo);
    BuildTreeRoots();
    Label10->setText(QString::number(edtUPIN->text().length()));
    LoadPictures();
    LoadSkfLibrary(config_.appInfo.SKFLib);
    SetFingerStateHook([this] { RefreshFingerState(); });
    StartMonitor();
    InstallCommandReceiver(*this);
    if (windowTitle().left(3) == QLatin1String("R7X"))
        AcFingerlogon->setVisible(false);
    UpdateActionStates();
    TraceStartup("created");
}

TMainForm::~TMainForm()
{
    // No notification may arrive while the window goes away; then the library is released.
    usb_.reset();
    SetFingerStateHook(nullptr);
    cachedPin_.Wipe();
    if (firstShown_)
        ReleaseTokenLibrary();
}

// ---------------------------------------------------------------------------------------------
// Layout

QAction *TMainForm::MakeAction(const char *name)
{
    auto *action = new QAction(this);
    action->setObjectName(QLatin1String(name));
    return action;
}

// A push button that mirrors an action: its text and enabled state follow the action and a click
// triggers it (a disabled action does not run).
QPushButton *TMainForm::ActionButton(QAction *action)
{
    auto *button = new QPushButton(this);
    button->setObjectName(QStringLiteral("btn") + action->objectName());
    button->setMinimumWidth(88);
    button->setAutoDefault(false);
    auto sync = [button, action] {
        button->setText(action->text());
        button->setEnabled(action->isEnabled());
        button->setVisible(action->isVisible());
    };
    connect(action, &QAction::changed, button, sync);
    connect(button, &QPushButton::clicked, action, &QAction::trigger);
    sync();
    return button;
}

void TMainForm::BuildUi()
{
    Acrefresh = MakeAction("Acrefresh");
    AcFindKeyRefresh = MakeAction("AcFindKeyRefresh");
    AcLogin = MakeAction("AcLogin");
    AcCancel = MakeAction("AcCancel");
    Aclogout = MakeAction("Aclogout");
    AcListCert = MakeAction("AcListCert");
    AcSetUserPIN = MakeAction("AcSetUserPIN");
    AcSetKeyName = MakeAction("AcSetKeyName");
    AcFingerTest = MakeAction("AcFingerTest");
    AcFingerDel = MakeAction("AcFingerDel");
    AcFingerUnlock = MakeAction("AcFingerUnlock");
    AcFingerlogon = MakeAction("AcFingerlogon");
    AcRequest = MakeAction("AcRequest");
    AcRemoteUnLock = MakeAction("AcRemoteUnLock");
    // The fingerprint and remote unlock functions are not part of this window yet.
    for (QAction *a : {AcFingerTest, AcFingerDel, AcFingerUnlock, AcFingerlogon, AcRequest, AcRemoteUnLock})
        a->setEnabled(false);
    AcFingerlogon->setVisible(false);

    connect(Acrefresh, &QAction::triggered, this, &TMainForm::OnRefreshCerts);
    connect(AcFindKeyRefresh, &QAction::triggered, this, &TMainForm::OnFindKeyRefresh);
    connect(AcLogin, &QAction::triggered, this, &TMainForm::OnLogin);
    connect(AcCancel, &QAction::triggered, this, &TMainForm::OnCancel);
    connect(Aclogout, &QAction::triggered, this, &TMainForm::OnLogout);
    connect(AcListCert, &QAction::triggered, this, &TMainForm::OnListCert);
    connect(AcSetUserPIN, &QAction::triggered, this, &TMainForm::OnSetUserPIN);
    connect(AcSetKeyName, &QAction::triggered, this, &TMainForm::OnSetKeyName);

    auto makeTimer = [this](const char *name, int ms, void (TMainForm::*tick)()) {
        auto *timer = new QTimer(this);
        timer->setObjectName(QLatin1String(name));
        timer->setInterval(ms);
        connect(timer, &QTimer::timeout, this, tick);
        return timer;
    };
    TCloseProject = makeTimer("TCloseProject", 500, &TMainForm::OnCloseProjectTick);
    TSetFocusUPIN = makeTimer("TSetFocusUPIN", 100, &TMainForm::OnSetFocusUPINTick);
    TCheckInit = makeTimer("TCheckInit", 400, &TMainForm::OnCheckInitTick);
    TFindUSBKey = makeTimer("TFindUSBKey", 1000, &TMainForm::OnFindUSBKeyTick);

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    central->setFixedSize(kClientWidth, kClientHeight);
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    Image1 = NamedLabel("Image1", central);
    Image1->setFixedSize(kClientWidth, kBannerHeight);
    Image1->setScaledContents(true);
    Image1->setAutoFillBackground(true);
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
    tv->setFixedWidth(kTreeWidth);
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
    std::array<QWidget *, PageRemoteUnlock + 1> pages{};
    pages[PageKeyInfo] = BuildKeyInfoPage();
    pages[PageUserPin] = BuildUserPinPage();
    pages[PageKeyName] = BuildKeyNamePage();
    pages[PageLogin] = BuildLoginPage();
    pages[PageCerts] = BuildCertPage();
    pages[PageSystem] = BuildSystemPage();
    pages[PageFinger] = BuildFingerPage();
    pages[PagePictures] = BuildPicturesPage();
    pages[PageRemoteUnlock] = BuildRemoteUnlockPage();
    for (QWidget *&p : pages) {
        if (!p)
            p = new QWidget;
        RPC->addWidget(p);
    }

    setCentralWidget(central);
    setFixedSize(kClientWidth, kClientHeight);
    setWindowIcon(AppIcon());
}

QWidget *TMainForm::BuildKeyInfoPage()
{
    auto *layout = new QVBoxLayout;
    lv = ReportList("lv", nullptr);
    lv->setColumnWidth(0, 170);
    layout->addWidget(lv, 1);
    layout->addLayout(ButtonRow({ActionButton(AcFindKeyRefresh)}));
    return PageFrame("TabSheet1", layout);
}

QWidget *TMainForm::BuildUserPinPage()
{
    auto *layout = new QVBoxLayout;
    auto *group = new QGroupBox;
    group->setObjectName(QStringLiteral("GroupUserPin"));
    auto *form = new QFormLayout(group);
    form->setContentsMargins(16, 16, 16, 16);
    form->setVerticalSpacing(12);
    Label2 = NamedLabel("Label2", group);
    Label3 = NamedLabel("Label3", group);
    Label4 = NamedLabel("Label4", group);
    edtOldUPin = PinEdit("edtOldUPin", group);
    edtNewUPin1 = PinEdit("edtNewUPin1", group);
    edtNewUPin2 = PinEdit("edtNewUPin2", group);
    form->addRow(Label2, edtOldUPin);
    form->addRow(Label3, edtNewUPin1);
    form->addRow(Label4, edtNewUPin2);
    for (QLineEdit *e : {edtOldUPin, edtNewUPin1, edtNewUPin2})
        connect(e, &QLineEdit::textChanged, this, &TMainForm::UpdateActionStates);
    // Enter in the confirmation field runs the change whether or not the action is enabled.
    connect(edtNewUPin2, &QLineEdit::returnPressed, this, &TMainForm::OnSetUserPIN);
    layout->addWidget(group);
    layout->addLayout(ButtonRow({ActionButton(AcSetUserPIN)}));
    layout->addStretch(1);
    return PageFrame("TabSheet2", layout);
}

QWidget *TMainForm::BuildKeyNamePage()
{
    auto *layout = new QVBoxLayout;
    auto *group = new QGroupBox;
    group->setObjectName(QStringLiteral("GroupKeyName"));
    auto *form = new QFormLayout(group);
    form->setContentsMargins(16, 16, 16, 16);
    Label8 = NamedLabel("Label8", group);
    edtKeyName = new QLineEdit(group);
    edtKeyName->setObjectName(QStringLiteral("edtKeyName"));
    edtKeyName->setMaxLength(31);
    connect(edtKeyName, &QLineEdit::textChanged, this, &TMainForm::UpdateActionStates);
    form->addRow(Label8, edtKeyName);
    layout->addWidget(group);
    layout->addLayout(ButtonRow({ActionButton(AcSetKeyName)}));
    layout->addStretch(1);
    return PageFrame("TabSheet3", layout);
}

QWidget *TMainForm::BuildLoginPage()
{
    auto *layout = new QVBoxLayout;
    auto *group = new QGroupBox;
    group->setObjectName(QStringLiteral("GroupLogin"));
    auto *grid = new QGridLayout(group);
    grid->setContentsMargins(16, 20, 16, 20);
    grid->setVerticalSpacing(14);
    Label14 = NamedLabel("Label14", group);
    Lkeyname = NamedLabel("Lkeyname", group);
    Lkeyname->setTextFormat(Qt::PlainText);
    RzLabel1 = NamedLabel("RzLabel1", group);
    edtUPIN = PinEdit("edtUPIN", group);
    edtUPIN->installEventFilter(this);
    Label10 = NamedLabel("Label10", group);
    Label10->setMinimumWidth(24);
    grid->addWidget(Label14, 0, 0);
    grid->addWidget(Lkeyname, 0, 1, 1, 2);
    grid->addWidget(RzLabel1, 1, 0);
    grid->addWidget(edtUPIN, 1, 1);
    grid->addWidget(Label10, 1, 2);
    grid->setColumnStretch(1, 1);
    connect(edtUPIN, &QLineEdit::textChanged, this, [this](const QString &text) {
        Label10->setText(QString::number(text.length()));
        UpdateActionStates();
    });
    // Enter runs the login whether or not the action is enabled.
    connect(edtUPIN, &QLineEdit::returnPressed, this, &TMainForm::OnLogin);
    layout->addWidget(group);
    layout->addLayout(
        ButtonRow({ActionButton(AcFingerlogon), ActionButton(AcLogin), ActionButton(AcCancel)}));
    layout->addStretch(1);
    return PageFrame("TabSheet4", layout);
}

QWidget *TMainForm::BuildCertPage()
{
    auto *layout = new QVBoxLayout;
    tvCert = new QTreeWidget;
    tvCert->setObjectName(QStringLiteral("tvCert"));
    tvCert->setHeaderHidden(true);
    tvCert->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvCert->setContextMenuPolicy(Qt::CustomContextMenu);
    tvCert->setIconSize(QSize(16, 16));
    PMCertInfo = new QMenu(this);
    PMCertInfo->setObjectName(QStringLiteral("PMCertInfo"));
    PMCertInfo->addAction(AcListCert);
    connect(tvCert, &QTreeWidget::currentItemChanged, this, &TMainForm::UpdateCertActions);
    connect(tvCert, &QTreeWidget::itemDoubleClicked, this, [this] { AcListCert->trigger(); });
    connect(tvCert, &QTreeWidget::customContextMenuRequested, this, &TMainForm::OnCertContextMenu);
    connect(tvCert, &QTreeWidget::itemExpanded, this, &TMainForm::UpdateCertNodeImage);
    connect(tvCert, &QTreeWidget::itemCollapsed, this, &TMainForm::UpdateCertNodeImage);
    layout->addWidget(tvCert, 1);
    layout->addLayout(ButtonRow({ActionButton(AcListCert), ActionButton(Aclogout), ActionButton(Acrefresh)}));
    return PageFrame("TabSheet5", layout);
}

QWidget *TMainForm::BuildSystemPage()
{
    auto *layout = new QVBoxLayout;
    LVSystemInfo = ReportList("LVSystemInfo", nullptr);
    LVSystemInfo->setColumnWidth(0, 150);
    LVSystemInfo->setColumnWidth(1, 240);
    LVSystemInfo->setWordWrap(false);
    layout->addWidget(LVSystemInfo, 1);
    return PageFrame("TabSheet6", layout);
}

QWidget *TMainForm::BuildFingerPage()
{
    auto *layout = new QVBoxLayout;
    PCFinger = new QTabWidget;
    PCFinger->setObjectName(QStringLiteral("PCFinger"));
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
    return PageFrame("TabSheet15", layout);
}

QWidget *TMainForm::BuildPicturesPage()
{
    auto *layout = new QHBoxLayout;
    auto *page = PageFrame("TabSheet17", layout);
    ImgOK = NamedLabel("ImgOK", page);
    ImgError = NamedLabel("ImgError", page);
    ImgFinger = NamedLabel("ImgFinger", page);
    IMGTemp = NamedLabel("IMGTemp", page);
    for (QLabel *l : {ImgOK, ImgError, ImgFinger, IMGTemp})
        layout->addWidget(l);
    return page;
}

QWidget *TMainForm::BuildRemoteUnlockPage()
{
    auto *layout = new QVBoxLayout;
    auto *group = new QGroupBox;
    group->setObjectName(QStringLiteral("RzGroupBox8"));
    RzGroupBox8 = group;
    auto *grid = new QGridLayout(group);
    grid->setContentsMargins(16, 20, 16, 20);
    grid->setVerticalSpacing(14);
    Label44 = NamedLabel("Label44", group);
    Label45 = NamedLabel("Label45", group);
    edtRequestStr = new QLineEdit(group);
    edtRequestStr->setObjectName(QStringLiteral("edtRequestStr"));
    edtRequestStr->setReadOnly(true);
    edtRequestStr->setEnabled(false);
    edtUnlockCode = new QLineEdit(group);
    edtUnlockCode->setObjectName(QStringLiteral("edtUnlockCode"));
    grid->addWidget(Label44, 0, 0);
    grid->addWidget(edtRequestStr, 0, 1);
    grid->addWidget(ActionButton(AcRequest), 0, 2);
    grid->addWidget(Label45, 1, 0);
    grid->addWidget(edtUnlockCode, 1, 1);
    grid->addWidget(ActionButton(AcRemoteUnLock), 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addWidget(group);
    layout->addStretch(1);
    return PageFrame("TabSheet20", layout);
}

// ---------------------------------------------------------------------------------------------
// Texts, font and pictures

void TMainForm::ApplyWindowFont()
{
    const QString family = Tx(TextKey::FontName).trimmed();
    bool ok = false;
    const int size = Tx(TextKey::FontSize).trimmed().toInt(&ok, 10);
    QFont font = QApplication::font();
    // A family that is not installed, or a size that is not a decimal number, keeps the
    // desktop's font instead of letting the system pick an arbitrary substitute.
    if (!family.isEmpty() && QFontDatabase::families().contains(family, Qt::CaseInsensitive))
        font.setFamily(family);
    if (ok && size > 0 && size < 72)
        font.setPointSize(size);
    setFont(font);
}

void TMainForm::ApplyInterfaceTexts()
{
    ApplyWindowFont();
    setWindowTitle(Tx(TextKey::P_Caption) + QStringLiteral("  V") + ProgramVersion());

    if (QTreeWidgetItem *root = tv->topLevelItem(0))
        root->setText(0, Tx(TextKey::Main_Form_Treeview));
    if (QTreeWidgetItem *root = tv->topLevelItem(1))
        root->setText(0, Tx(TextKey::Main_Form_PopupMenu_CheceSystem));
    lv->setHeaderLabels({Tx(TextKey::Main_Form_ListView_Item1), Tx(TextKey::Main_Form_ListView_ITem2)});

    Acrefresh->setText(Tx(TextKey::Main_Form_btn_Refresh));
    AcFindKeyRefresh->setText(Tx(TextKey::Main_Form_btn_Refresh));
    AcLogin->setText(Tx(TextKey::Login_Form_btn_OK));
    AcCancel->setText(Tx(TextKey::C_Btn_Cancel));
    Aclogout->setText(Tx(TextKey::K_Logout));
    AcListCert->setText(Tx(TextKey::btn_ViewCert));
    AcSetUserPIN->setText(Tx(TextKey::C_btn_Set));
    AcSetKeyName->setText(Tx(TextKey::C_btn_Set));
    AcFingerTest->setText(Tx(TextKey::F_Finger_Test));
    AcFingerDel->setText(Tx(TextKey::F_Finger_Del));
    AcFingerUnlock->setText(Tx(TextKey::F_User_Unlock));
    AcFingerlogon->setText(Tx(TextKey::F_Logon));
    AcRequest->setText(Tx(TextKey::P_Gen));
    AcRemoteUnLock->setText(Tx(TextKey::P_Unlock));

    Label14->setText(Colon(TextKey::Login_Form_label_keyname));
    RzLabel1->setText(Colon(TextKey::Lonin_Form_lable_Key));
    Label2->setText(Colon(TextKey::UPINSet_Form_OldPIN));
    Label3->setText(Colon(TextKey::UPINSet_Form_NewPIN1));
    Label4->setText(Colon(TextKey::UPINSet_Form_NewPIN2));
    Label8->setText(Colon(TextKey::KeyName_Form_Lable));
    LVSystemInfo->setHeaderLabels({Tx(TextKey::CheckSys_Form_lv_Item1), Tx(TextKey::CheckSys_Form_lv_Item2)});
    PCFinger->setTabText(0, Tx(TextKey::F_User_Finger));
    LFingerInfo1->setText(Tx(TextKey::F_Finger_Info1));
    static_cast<QGroupBox *>(RzGroupBox8)->setTitle(Tx(TextKey::P_Remoteunlock));
    Label44->setText(Colon(TextKey::P_Request));
    Label45->setText(Colon(TextKey::P_Resporse));
}

void TMainForm::LoadPictures()
{
    auto load = [this](QLabel *label, const char *relative) {
        const QString path = config_.appFolder + QLatin1String(relative);
        if (!QFileInfo::exists(path))
            return;
        QPixmap pixmap(path);
        if (!pixmap.isNull())
            label->setPixmap(pixmap);
    };
    load(Image1, "res/top_img.jpg");
    load(ImgOK, "res/Finger/FingerOK.png");
    load(ImgError, "res/Finger/FingerError.png");
    load(ImgFinger, "res/Finger/FingerDemo.gif");
    load(Imghand, "res/Finger/FingerHand.png");
}

void TMainForm::StartMonitor()
{
    const QString name = config_.appInfo.APPMonName.trimmed();
    if (name.isEmpty())
        return;
    const QString path = config_.appFolder + name;
    if (!QFileInfo(path).isFile())
        return;
    StartProgram(path);
}

// ---------------------------------------------------------------------------------------------
// Tree and pages

void TMainForm::BuildTreeRoots()
{
    tv->clear();
    auto *keysRoot = new QTreeWidgetItem(tv, {Tx(TextKey::Main_Form_Treeview)});
    keysRoot->setIcon(0, TreeIcon(13));
    auto *systemRoot = new QTreeWidgetItem(tv, {Tx(TextKey::Main_Form_PopupMenu_CheceSystem)});
    systemRoot->setIcon(0, TreeIcon(8));
}

void TMainForm::ShowPage(int index)
{
    RPC->setCurrentIndex(index);
    UpdateActionStates();
}

static int NodeLevel(const QTreeWidgetItem *node)
{
    int level = 0;
    for (const QTreeWidgetItem *p = node->parent(); p; p = p->parent())
        ++level;
    return level;
}

static int NodeIndex(const QTreeWidgetItem *node)
{
    if (QTreeWidgetItem *parent = node->parent())
        return parent->indexOfChild(const_cast<QTreeWidgetItem *>(node));
    return node->treeWidget() ? node->treeWidget()->indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(node))
                              : 0;
}

void TMainForm::TreeDispatch(QTreeWidgetItem *node)
{
    if (!node)
        return;
    const int level = NodeLevel(node);
    const int index = NodeIndex(node);
    if (level >= 2) {
        const QTreeWidgetItem *keyNode = node;
        while (NodeLevel(keyNode) > 1)
            keyNode = keyNode->parent();
        currentKey_ = NodeIndex(keyNode);
    } else {
        currentKey_ = index;
    }

    if (level == 0) {
        if (index == 1) {
            ShowPage(PageSystem);
            FillSystemInfo();
        }
        return;
    }
    if (level == 1) {
        ShowPage(PageKeyInfo);
        currentKey_ = index;
        if (currentKey_ < keyCount_)
            SelectSkfApplication(keys_[static_cast<size_t>(currentKey_)]);
        ShowKeyInfo(currentKey_);
        return;
    }
    if (level != 2 || currentKey_ < 0 || currentKey_ >= kMaxKeys)
        return;
    switch (index) {
    case 0:
        ShowPage(PageUserPin);
        break;
    case 1:
        ShowPage(PageKeyName);
        edtKeyName->setText(
            Utf8Field(keys_[static_cast<size_t>(currentKey_)].label, sizeof(keys_[0].label)).trimmed());
        break;
    case 2:
        if (loginState_[static_cast<size_t>(currentKey_)] == LoginUser) {
            BuildCertTree(currentKey_);
            UpdateCertActions();
            ShowPage(PageCerts);
        } else {
            ShowPage(PageLogin);
            Lkeyname->setText(
                Utf8Field(keys_[static_cast<size_t>(currentKey_)].label, sizeof(keys_[0].label)));
            TSetFocusUPIN->start();
            RefreshFingerState();
        }
        break;
    case 3:
        if (fingerCapable_) {
            RefreshFingerState();
            PCFinger->setTabText(0, Tx(TextKey::F_User_Finger));
            ShowPage(PageFinger);
        } else {
            ShowPage(PageRemoteUnlock);
        }
        break;
    case 4:
        ShowPage(PageRemoteUnlock);
        break;
    default:
        break;
    }
}

void TMainForm::UpdateActionStates()
{
    const bool haveKey = currentKey_ >= 0 && currentKey_ < keyCount_;
    const int minLen = haveKey ? keys_[static_cast<size_t>(currentKey_)].minPinLength : 0;
    AcLogin->setEnabled(haveKey && edtUPIN->text().length() >= minLen);
    AcSetUserPIN->setEnabled(haveKey && edtOldUPin->text().length() >= minLen &&
                             edtNewUPin1->text().length() >= minLen &&
                             edtNewUPin2->text().length() >= minLen);
    AcSetKeyName->setEnabled(haveKey && !edtKeyName->text().isEmpty());
    UpdateCertActions();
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
    WaitWithMessages(300);
    const TAPPInfo &info = config_.appInfo;
    const int rtn = InitTokenLibrary(info.PKCS11Lib, info.USBEnumString, info.OEMID, info.APPName);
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
    edtUPIN->setFocus(Qt::OtherFocusReason);
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtUPIN && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        QPalette pal = edtUPIN->palette();
        pal.setColor(QPalette::Base, event->type() == QEvent::FocusIn
                                         ? QColor(Qt::yellow)
                                         : QApplication::palette(edtUPIN).color(QPalette::Base));
        edtUPIN->setPalette(pal);
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // Closing is always allowed; the cached PIN does not outlive the window.
    TFindUSBKey->stop();
    TCheckInit->stop();
    TSetFocusUPIN->stop();
    cachedPin_.Wipe();
    event->accept();
}

void TMainForm::HandleCommand(const QString &command)
{
    if (command == QLatin1String("CLOSE")) {
        close();
    } else if (command == QLatin1String("LoadCert")) {
        if (RPC->currentIndex() == PageCerts)
            OnRefreshCerts();
        else if (currentKey_ >= 0 && currentKey_ < kMaxKeys)
            loginState_[static_cast<size_t>(currentKey_)] = LoginPresent;
    }
}

void TMainForm::ShowMessage(const QString &text)
{
    ShowInformation(this, text);
}

} // namespace manager
