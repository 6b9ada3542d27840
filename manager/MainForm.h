// TMainForm: the key manager's main window, a shell around the pages. A banner on top, the
// navigation tree `tv` on the left and the page host `RPC` on the right. The window owns the key
// tracker (device events, the retried key search), the key model built from it and the pages
// (one TPage class each, see Page.h); it fills the tree from the model, dispatches tree
// selections to pages, and runs the window's timers and the commands from the monitor.
#pragma once

#include "KeyModel.h"
#include "KeyTree.h"
#include "ManagerConfig.h"
#include "ManagerServices.h"
#include "Page.h"
#include "PageStack.h"
#include "common/tracker/KeyTracker.h"

#include <QMainWindow>
#include <memory>

class QLabel;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TokenGatewayApi;

namespace manager {

class TreeKeyboard;

// KeyDiscovery answers kSearchRunning (KeyTracker.h) when asked for while a search runs.

class TMainForm : public QMainWindow, private TPageHost
{
    Q_OBJECT

public:
    // The window over the program's token gateway and the real services (owned by the window).
    TMainForm(const ManagerConfig &config, TokenGatewayApi &gateway, QWidget *parent = nullptr);
    // The window over another gateway and other services (tests), with these intervals.
    TMainForm(const ManagerConfig &config, TokenGatewayApi &gateway, ManagerServices &services,
              const ManagerIntervals &intervals = {}, QWidget *parent = nullptr);
    ~TMainForm() override;

    // Commands received from the monitor ("CLOSE", "LoadCert"); other texts are ignored.
    void HandleCommand(const QString &command);

    // State read by tests and by the start-up trace.
    const TKeyModel &Keys() const { return keys_; }
    int KeyCount() const { return keys_.Count(); }
    int CurrentKey() const { return keys_.CurrentIndex(); }
    int KeyLoginState(int key) const { return keys_.Valid(key) ? keys_.At(key).loginState : 0; }
    bool LibraryReady() const { return libraryReady_; }
    const TKeyInfo &Key(int index) const { return keys_.At(index).info; }
    int ExpectedKeyCount() const { return tracker_->ExpectedCount(); }

    // Key search of the key list (public so the refresh paths and tests share it): fills the key
    // model and rebuilds the key nodes. 0 when at least one key was listed.
    int KeyDiscovery();

signals:
    // Emitted once the first showing's start work (library start and first key search) is done.
    void StartupFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The services are the owned ones when given, else the borrowed ones.
    TMainForm(const ManagerConfig &config, TokenGatewayApi &gateway, std::unique_ptr<ManagerServices> owned,
              ManagerServices *services, const ManagerIntervals &intervals, QWidget *parent);

    // TPageHost
    void ShowPage(int index) override;
    void ScheduleSearch(int attempts) override;
    void OpenCertificates() override;
    void KeyRenamed(int key, const QString &name) override;

    void BuildUi();
    void ApplyInterfaceTexts();
    void ApplyWindowFont();
    void LoadPictures();
    void StartMonitor();
    void FirstShowing();
    void TreeDispatch(QTreeWidgetItem *node);
    // Enter in the tree: the focus goes into the page shown; false on an empty sheet.
    bool EnterPage();
    void ShowCertificates();
    void UpdateActionStates();
    void ShowMessage(const QString &text);
    void SelectKey(int key);

    // Timers and device events
    void OnCloseProjectTick();
    void OnSetFocusUPINTick();
    void OnFindKeyRefresh();
    void OnCheckInitTick();
    void OnDeviceRemoval();
    // The key's module stopped answering.
    void OnKeyNotAnswering();

    ManagerConfig config_;
    TokenGatewayApi &gateway_;
    std::unique_ptr<ManagerServices> ownedServices_; // the real services of the program
    ManagerServices &services_;
    const ManagerIntervals intervals_;
    std::unique_ptr<ManagerSkfApi> skf_; // the window's SKF library
    TKeyModel keys_;
    TPageContext context_;
    KeyTracker *tracker_ = nullptr;

    bool libraryReady_ = false;
    bool firstShown_ = false;
    bool searching_ = false; // a key search is running (it waits with messages running)

    // Controls (objectNames as the window's control names)
    QLabel *Image1 = nullptr;
    QTreeWidget *tv = nullptr;
    TreeKeyboard *treeKeyboard_ = nullptr;
    // The page host `RPC` with the pages, by their index
    std::unique_ptr<TPageStack> pages_;

    // Timers
    QTimer *TCloseProject = nullptr;
    QTimer *TSetFocusUPIN = nullptr;
    QTimer *TCheckInit = nullptr;
    QTimer *TFindUSBKey = nullptr; // the tracker's
};

} // namespace manager
