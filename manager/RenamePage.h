// Key name page (TabSheet3): the key's new name and the rename action.
#pragma once

#include "Page.h"

namespace manager {

class TRenamePage : public TPage
{
    Q_OBJECT

public:
    TRenamePage(const TPageContext &context, QWidget *parent = nullptr);

    void ApplyTexts() override;
    void UpdateActions() override;

    // Shown for the current key: the field holds its name, decoded from UTF-8 and trimmed.
    void Enter();
    void OnSetKeyName();

private:
    QLabel *Label8 = nullptr;
    QLineEdit *edtKeyName = nullptr;
    QAction *AcSetKeyName = nullptr;
};

} // namespace manager
