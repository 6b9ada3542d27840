/*
 * Builds the pages over one shared context, puts them on a stacked widget and passes the window's
 * requests on to them. A page's number is its position in that widget, so the constructor fills
 * the unused positions with blank sheets. Showing a page goes by position, while texts, action
 * states and tab order go through a list that holds the real pages alone.
 */
#include "PageStack.h"

#include "CertPage.h"
#include "FingerPage.h"
#include "KeyInfoPage.h"
#include "LoginPage.h"
#include "PinChangePage.h"
#include "RemoteUnlockPage.h"
#include "RenamePage.h"
#include "SystemPage.h"

#include <QStackedWidget>
#include <array>

namespace manager {

TPageStack::TPageStack(const TPageContext &context, QWidget *parent) : RPC(new QStackedWidget(parent))
{
    RPC->setObjectName(QStringLiteral("RPC"));
    keyInfo = new TKeyInfoPage(context);
    pinChange = new TPinChangePage(context);
    rename = new TRenamePage(context);
    login = new TLoginPage(context);
    certs = new TCertPage(context);
    system = new TSystemPage(context);
    finger = new TFingerPage(context);
    pictures = new TFingerPicturesPage(context);
    remoteUnlock = new TRemoteUnlockPage(context);

    std::array<QWidget *, PageRemoteUnlock + 1> sheets{};
    sheets[PageKeyInfo] = keyInfo;
    sheets[PageUserPin] = pinChange;
    sheets[PageKeyName] = rename;
    sheets[PageLogin] = login;
    sheets[PageCerts] = certs;
    sheets[PageSystem] = system;
    sheets[PageFinger] = finger;
    sheets[PagePictures] = pictures;
    sheets[PageRemoteUnlock] = remoteUnlock;
    // The stacked widget numbers its sheets in the order they are added, so every gap must be
    // filled. Without the blanks at 6 to 10, PageFinger would land on 6 instead of 11.
    for (QWidget *&sheet : sheets) {
        if (!sheet)
            sheet = new QWidget;
        else
            pages_.append(static_cast<TPage *>(sheet));
        RPC->addWidget(sheet);
    }
}

void TPageStack::Show(int index)
{
    RPC->setCurrentIndex(index);
}

int TPageStack::CurrentIndex() const
{
    return RPC->currentIndex();
}

TPage *TPageStack::CurrentPage() const
{
    return qobject_cast<TPage *>(RPC->currentWidget());
}

void TPageStack::ApplyTexts()
{
    for (TPage *page : pages_)
        page->ApplyTexts();
}

void TPageStack::UpdateActions()
{
    // Hidden pages are included, so their actions do not wait until the page is shown.
    for (TPage *page : pages_)
        page->UpdateActions();
}

void TPageStack::OrderTabs()
{
    for (TPage *page : pages_)
        page->OrderTabs();
}

} // namespace manager
