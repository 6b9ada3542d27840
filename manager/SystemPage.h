// System check page (TabSheet6): operating system, default browser, registration of the token's
// PKCS#11 provider with p11-kit and the versions of the configured libraries.
#pragma once

#include "Page.h"

namespace manager {

class TSystemPage : public TPage
{
    Q_OBJECT

public:
    TSystemPage(const TPageContext &context, QWidget *parent = nullptr);

    void ApplyTexts() override;
    // Fills the list again (each time the page is shown).
    void FillSystemInfo();

    // The list; the window takes its small images away at creation.
    QTreeWidget *List() const { return LVSystemInfo; }

private:
    QTreeWidget *LVSystemInfo = nullptr;
};

} // namespace manager
