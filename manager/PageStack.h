// TPageStack: the page host `RPC` and the pages on it. Every page is made over one page context
// and sits at its index (Page.h); the indexes without a page hold empty sheets. The window asks
// the stack for what it does to all pages at once: texts, action states, tab order.
#pragma once

#include "Page.h"

#include <QList>

class QStackedWidget;
class QWidget;

namespace manager {

class TKeyInfoPage;
class TPinChangePage;
class TRenamePage;
class TLoginPage;
class TCertPage;
class TSystemPage;
class TFingerPage;
class TFingerPicturesPage;
class TRemoteUnlockPage;

class TPageStack
{
public:
    TPageStack(const TPageContext &context, QWidget *parent);

    QStackedWidget *Host() const { return RPC; }
    void Show(int index);
    int CurrentIndex() const;
    // The page shown, or null on an empty sheet.
    TPage *CurrentPage() const;

    void ApplyTexts();
    void UpdateActions();
    // Runs again once the stack sits in the window: the widgets then follow the window's order.
    void OrderTabs();

    TKeyInfoPage *keyInfo = nullptr;           // 0
    TPinChangePage *pinChange = nullptr;       // 1
    TRenamePage *rename = nullptr;             // 2
    TLoginPage *login = nullptr;               // 3
    TCertPage *certs = nullptr;                // 4
    TSystemPage *system = nullptr;             // 5
    TFingerPage *finger = nullptr;             // 11
    TFingerPicturesPage *pictures = nullptr;   // 12
    TRemoteUnlockPage *remoteUnlock = nullptr; // 14

private:
    QStackedWidget *RPC = nullptr;
    QList<TPage *> pages_;
};

} // namespace manager
