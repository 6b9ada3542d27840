// TMainForm: the key manager's main window. A banner on top, the navigation tree `tv` on the
// left and the page host `RPC` on the right; every page's behaviour lives in its own source
// file (KeyPages.cpp, LoginPages.cpp, CertPage.cpp, SystemPage.cpp).
#pragma once

#include "ManagerConfig.h"
#include "SecurePin.h"

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TUSB;

namespace manager {

inline constexpr int kMaxKeys = 32;
// The certificate table covers every container name a key record can hold, so the show action
// works for containers past the 33rd as well.
inline constexpr int kCertTableContainers = 65;
// What KeyDiscovery answers when it is asked for while a search is already running.
inline constexpr int kSearchRunning = -2;

// Page indexes of `RPC`.
enum Page : int
{
    PageKeyInfo = 0,
    PageUserPin = 1,
    PageKeyName = 2,
    PageLogin = 3,
    PageCerts = 4,
    PageSystem = 5,
    PageFinger = 11,
    PagePictures = 12,
    PageRemoteUnlock = 14,
};

enum LoginState : int
{
    LoginNone = 0,
    LoginPresent = 1,
    LoginUser = 2
};

class TMainForm : public QMainWindow
{
    Q_OBJECT

public:
    explicit TMainForm(const ManagerConfig &config, QWidget *parent = nullptr);
    ~TMainForm() override;

    // Commands received from the monitor ("CLOSE", "LoadCert"); other texts are ignored.
    void HandleCommand(const QString &command);

    // State read by tests and by the start-up trace.
    int KeyCount() const { return keyCount_; }
    int CurrentKey() const { return currentKey_; }
    int KeyLoginState(int key) const { return (key >= 0 && key < kMaxKeys) ? loginState_[key] : 0; }
    bool LibraryReady() const { return libraryReady_; }
    const TKeyInfo &Key(int index) const { return keys_[static_cast<size_t>(index)]; }
    const SecurePin &CachedPin() const { return cachedPin_; }
    int ExpectedKeyCount() const { return expectedKeyCount_; }

    // Key search of the key list (public so the refresh paths and tests share it).
    int KeyDiscovery();

signals:
    // Emitted once the first showing's start work (library start and first key search) is done.
    void StartupFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Shell (MainForm.cpp)
    void BuildUi();
    QWidget *BuildKeyInfoPage();
    QWidget *BuildUserPinPage();
    QWidget *BuildKeyNamePage();
    QWidget *BuildLoginPage();
    QWidget *BuildCertPage();
    QWidget *BuildSystemPage();
    QWidget *BuildFingerPage();
    QWidget *BuildPicturesPage();
    QWidget *BuildRemoteUnlockPage();
    QAction *MakeAction(const char *name);
    QPushButton *ActionButton(QAction *action);
    void ApplyInterfaceTexts();
    void ApplyWindowFont();
    void LoadPictures();
    void BuildTreeRoots();
    void StartMonitor();
    void FirstShowing();
    void TreeDispatch(QTreeWidgetItem *node);
    void ShowPage(int index);
    void OnCloseProjectTick();
    void OnSetFocusUPINTick();
    void UpdateActionStates();
    void ShowMessage(const QString &text);

    // Key list and key information page (KeyPages.cpp)
    void AddKeySearchError();
    void ShowKeyInfo(int key);
    void OnFindKeyRefresh();
    void OnFindUSBKeyTick();
    void OnCheckInitTick();
    void OnDeviceArrival(int pid);
    void OnDeviceRemoval(int pid);
    bool PidMatches(int pid) const;
    void ScheduleSearch(int attempts);
    void RefreshFingerState();
    QTreeWidgetItem *KeyNode(int key) const;

    // Login, user PIN and key name (LoginPages.cpp)
    void OnLogin();
    void OnCancel();
    void OnLogout();
    void OnSetUserPIN();
    void OnSetKeyName();
    bool KeyIsCurrent() const;
    bool ReadUserPinState(TKeyPinState &state);
    // False, after its message, for a key that is not initialised or whose user PIN is locked:
    // login and PIN change stop there.
    bool KeyReadyForPin();
    void ShowPinRefusal(int retries, TextKey wrongText);
    void ClearPinField(QLineEdit *edit);

    // Certificates (CertPage.cpp)
    void BuildCertTree(int key);
    void UpdateCertActions();
    void OnListCert();
    void OnRefreshCerts();
    void OnCertContextMenu(const QPoint &pos);
    void UpdateCertNodeImage(QTreeWidgetItem *node);

    // System check (SystemPage.cpp)
    void FillSystemInfo();

    ManagerConfig config_;
    TPidList pids_;

    // Key list
    std::array<TKeyInfo, kMaxKeys> keys_{};
    std::array<int, kMaxKeys> loginState_{};
    int keyCount_ = 0;
    int currentKey_ = 0;
    int expectedKeyCount_ = 0;
    int searchAttempts_ = 0;
    bool libraryReady_ = false;
    bool fingerCapable_ = false;
    bool fingerVein_ = false;
    bool firstShown_ = false;
    bool searching_ = false; // a key search is running (it waits with messages running)
    // Container certificate table of the current key: byte 0 = 1 for an exchange certificate,
    // byte 1 = 2 for a signature certificate.
    std::array<std::array<std::array<unsigned char, 2>, kCertTableContainers>, kMaxKeys> certTable_{};
    SecurePin cachedPin_;
    QString browserVersionCache_;
    bool browserVersionRead_ = false;

    std::unique_ptr<TUSB> usb_;

    // Controls (objectNames as the window's control names)
    QLabel *Image1 = nullptr;
    QTreeWidget *tv = nullptr;
    QStackedWidget *RPC = nullptr;
    QTreeWidget *lv = nullptr;
    QLineEdit *edtOldUPin = nullptr;
    QLineEdit *edtNewUPin1 = nullptr;
    QLineEdit *edtNewUPin2 = nullptr;
    QLineEdit *edtKeyName = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label8 = nullptr;
    QLabel *Label14 = nullptr;
    QLabel *RzLabel1 = nullptr;
    QLabel *Lkeyname = nullptr;
    QLineEdit *edtUPIN = nullptr;
    QLabel *Label10 = nullptr;
    QTreeWidget *tvCert = nullptr;
    QMenu *PMCertInfo = nullptr;
    QTreeWidget *LVSystemInfo = nullptr;
    QTabWidget *PCFinger = nullptr;
    QLabel *LFingerInfo1 = nullptr;
    QLabel *ImgOK = nullptr;
    QLabel *ImgError = nullptr;
    QLabel *ImgFinger = nullptr;
    QLabel *IMGTemp = nullptr;
    QLabel *Imghand = nullptr;
    QWidget *RzGroupBox8 = nullptr;
    QLabel *Label44 = nullptr;
    QLabel *Label45 = nullptr;
    QLineEdit *edtRequestStr = nullptr;
    QLineEdit *edtUnlockCode = nullptr;

    // Actions
    QAction *Acrefresh = nullptr;
    QAction *AcFindKeyRefresh = nullptr;
    QAction *AcLogin = nullptr;
    QAction *AcCancel = nullptr;
    QAction *Aclogout = nullptr;
    QAction *AcListCert = nullptr;
    QAction *AcSetUserPIN = nullptr;
    QAction *AcSetKeyName = nullptr;
    QAction *AcFingerTest = nullptr;
    QAction *AcFingerDel = nullptr;
    QAction *AcFingerUnlock = nullptr;
    QAction *AcFingerlogon = nullptr;
    QAction *AcRequest = nullptr;
    QAction *AcRemoteUnLock = nullptr;

    // Timers
    QTimer *TCloseProject = nullptr;
    QTimer *TSetFocusUPIN = nullptr;
    QTimer *TCheckInit = nullptr;
    QTimer *TFindUSBKey = nullptr;
};

} // namespace manager
