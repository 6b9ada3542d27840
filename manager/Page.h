// The pages of the manager window. Each page is a TPage: one sheet of the page host `RPC` with
// its own widgets, actions and messages, built over the key model and the token gateway.
//
// Adding a page:
//   1. Derive a class from TPage in its own file pair (FooPage.h/.cpp); build its widgets and
//      actions in the constructor, giving every control its window name as object name
//      (setObjectName); a field's label is its buddy, so assistive technology reads the label.
//   2. Set its texts in ApplyTexts() and its actions' enabled states in UpdateActions().
//   3. Reach the key through Keys() (the current record, its slot for the gateway), the token
//      library through Gateway() only, the window's SKF library through SkfLibrary() and
//      everything else outside the manager through Services(); ask the window for page changes
//      and searches through Host().
//   4. Give it its index in the Page enum below and create it in TPageStack (PageStack.cpp);
//      the tree dispatch (TMainForm::TreeDispatch) shows it for its node kind.
#pragma once

#include "InterfaceTexts.h"
#include "KeyModel.h"
#include "ManagerConfig.h"

#include <QPushButton>
#include <QWidget>
#include <initializer_list>

class QAction;
class QHBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QTreeWidget;
class PinEdit;
class TokenGatewayApi;

namespace manager {

class ManagerServices;
class ManagerSkfApi;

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

// What a page asks of the window that hosts it.
class TPageHost
{
public:
    virtual ~TPageHost() = default;
    // Shows the page of that index and recomputes every action's state.
    virtual void ShowPage(int index) = 0;
    // A key did not answer: search the keys again (attempts as for the search timer).
    virtual void ScheduleSearch(int attempts) = 0;
    // A login succeeded: the certificate page, with the tree of the current key.
    virtual void OpenCertificates() = 0;
    // The key's name changed: its tree node shows the new name.
    virtual void KeyRenamed(int key, const QString &name) = 0;
};

// Everything a page works with.
struct TPageContext
{
    TKeyModel &keys;
    TokenGatewayApi &gateway;
    TPageHost &host;
    const ManagerConfig &config;
    ManagerServices &services;
    ManagerSkfApi &skf; // the window's SKF library
};

class TPage : public QWidget
{
    Q_OBJECT

public:
    // sheetName: the page's sheet name on the page host (TabSheet1 ...).
    TPage(const TPageContext &context, const char *sheetName, QWidget *parent = nullptr);

    // Sets every text of the page from the interface text table.
    virtual void ApplyTexts() {}
    // Recomputes the enabled state of the page's actions.
    virtual void UpdateActions() {}

protected:
    TKeyModel &Keys() const { return context_.keys; }
    TokenGatewayApi &Gateway() const { return context_.gateway; }
    TPageHost &Host() const { return context_.host; }
    const ManagerConfig &Config() const { return context_.config; }
    ManagerServices &Services() const { return context_.services; }
    ManagerSkfApi &SkfLibrary() const { return context_.skf; }

    // Message box titled P_MSGTitle with the information icon, owned by the window.
    void ShowMessage(const QString &text);

    // Builders shared by the pages.
    QAction *MakeAction(const char *name);
    // A push button that mirrors an action: its text, enabled state and visibility follow the
    // action and a click triggers it (a disabled action does not run). With a mnemonic letter
    // the displayed text carries it (WithMnemonic); the accessible name is the action's text.
    QPushButton *ActionButton(QAction *action, QChar mnemonic = QChar());
    // Lays the content out on the page with a little padding around it, and orders the tab
    // chain: the fields, then the buttons.
    void SetContent(QLayout *content);

public:
    // Orders the tab chain: the fields, in the order they were made, then the push buttons. The
    // window runs it again once the page sits in it.
    void OrderTabs();
    // Gives the focus to the page's first control that takes it from the keyboard.
    void FocusFirstField();

protected:
    // The check before a PIN step (common/gateway/PinRule.h) on the current key: false, after
    // its message, for a key that is not initialised (only with requireInitialised: login and
    // PIN change) or whose user PIN is locked. The user PIN state read goes into the key's
    // record; a key that does not answer is reported (K_GetKeyInfo_Error with the code) and
    // searched again.
    bool KeyReadyForPin(bool requireInitialised);

private:
    TPageContext context_;
};

// Small widget builders.
QString Colon(TextKey key);
QLabel *NamedLabel(const char *name, QWidget *parent);
// The window's banner `Image1` over the pages: that height, a decoration to assistive technology.
QLabel *CreateBanner(QWidget *parent, int height);
// A PIN field (the programs' one PIN edit, common/ui/PinEdit.h) with its window name.
::PinEdit *PinEdit(const char *name, QWidget *parent);
QTreeWidget *ReportList(const char *name, QWidget *parent);
// After a report list is filled: its first column at least `firstWidth` and as wide as its widest
// caption, and the list at least large enough to show every row and every value whole, so a
// larger font grows the window instead of cutting texts or hiding rows.
void FitReportList(QTreeWidget *list, int firstWidth);
QHBoxLayout *ButtonRow(std::initializer_list<QWidget *> buttons);
// A button text with its mnemonic: the first occurrence of the letter is marked ("&Log in"); a
// text without it (a Chinese text) gets "(&L)" after it. A text that has a mark keeps it.
QString WithMnemonic(const QString &text, QChar letter);
// The text of a failure with its code: text, K_ErrorCODE_Str, " = 0x" and 8 hexadecimal digits.
QString WithCode(TextKey text, int32_t rtn);

} // namespace manager
