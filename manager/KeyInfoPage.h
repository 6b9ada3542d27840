// Key information page (TabSheet1): the information rows of the selected key and the refresh
// button of the key search.
#pragma once

#include "Page.h"

namespace manager {

class TKeyInfoPage : public TPage
{
    Q_OBJECT

public:
    TKeyInfoPage(const TPageContext &context, QWidget *parent = nullptr);

    void ApplyTexts() override;
    // Reads the key's information and user PIN state again and shows them.
    void ShowKeyInfo(int key);
    void Clear();

    QAction *RefreshAction() const { return AcFindKeyRefresh; }

private:
    QTreeWidget *lv = nullptr;
    QAction *AcFindKeyRefresh = nullptr;
};

} // namespace manager
