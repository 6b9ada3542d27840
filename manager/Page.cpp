#include "Page.h"

#include "Formatting.h"
#include "common/gateway/PinRule.h"
#include "common/gateway/PinWording.h"
#include "common/gateway/TokenGatewayApi.h"
#include "common/ui/Accessibility.h"
#include "common/ui/MessageBoxes.h"
#include "common/ui/PinEdit.h"
#include "common/ui/TextButton.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>

namespace manager {

TPage::TPage(const TPageContext &context, const char *sheetName, QWidget *parent)
    : QWidget(parent), context_(context)
{
    setObjectName(QLatin1String(sheetName));
}

void TPage::ShowMessage(const QString &text)
{
    ShowInformation(window(), text);
}

QAction *TPage::MakeAction(const char *name)
{
    auto *action = new QAction(this);
    action->setObjectName(QLatin1String(name));
    return action;
}

QPushButton *TPage::ActionButton(QAction *action, QChar mnemonic)
{
    auto *button = new TextButton(88, this);
    button->setObjectName(QStringLiteral("btn") + action->objectName());
    button->setAutoDefault(false);
    auto sync = [button, action, mnemonic] {
        button->setText(mnemonic.isNull() ? action->text() : WithMnemonic(action->text(), mnemonic));
        // Read aloud as the action's own text, without the mnemonic's mark or its "(&X)".
        button->setAccessibleName(a11y::SpokenText(action->text()));
        button->setEnabled(action->isEnabled());
        button->setVisible(action->isVisible());
    };
    connect(action, &QAction::changed, button, sync);
    connect(button, &QPushButton::clicked, action, &QAction::trigger);
    sync();
    return button;
}

void TPage::SetContent(QLayout *content)
{
    content->setContentsMargins(10, 10, 10, 10);
    setLayout(content);
    OrderTabs();
}

void TPage::OrderTabs()
{
    // Fields first, in the order they were made, then the push buttons: the buttons act on what
    // was typed or chosen above them.
    // A widget that hands its focus to a child of its own (a tab widget to its tab bar) is a stop
    // where it stands, before what it holds: a tab widget's bar is made after its pages, and
    // would otherwise come after the fields on them.
    QList<QWidget *> fields;
    QList<QWidget *> buttons;
    for (QWidget *w : findChildren<QWidget *>()) {
        QWidget *stop = w->focusProxy() && w->isAncestorOf(w->focusProxy()) ? w->focusProxy() : w;
        if (!(stop->focusPolicy() & Qt::TabFocus) || stop->focusProxy() || fields.contains(stop) ||
            buttons.contains(stop))
            continue;
        // The inner parts of a stop (a tab bar's scroll buttons) stay with it.
        bool inner = false;
        for (QWidget *p = stop->parentWidget(); p && p != this && !inner; p = p->parentWidget())
            inner = fields.contains(p) || buttons.contains(p);
        if (inner)
            continue;
        (qobject_cast<QPushButton *>(stop) ? buttons : fields).append(stop);
    }
    const QList<QWidget *> chain = fields + buttons;
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void TPage::FocusFirstField()
{
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

bool TPage::KeyReadyForPin(bool requireInitialised)
{
    TKeyRecord *key = Keys().Current();
    if (!key)
        return false;
    const PinStepCheck check =
        CheckBeforePinStep(Gateway(), key->slot, requireInitialised ? &key->info : nullptr);
    switch (check.stop) {
    case PinStepCheck::Stop::None:
        key->userPin = check.state;
        return true;
    case PinStepCheck::Stop::StateUnread:
        // A key that does not answer is reported and searched again, never taken for locked.
        ShowMessage(WithCode(TextKey::K_GetKeyInfo_Error, check.code));
        Host().ScheduleSearch(2);
        return false;
    case PinStepCheck::Stop::Locked:
        key->userPin = check.state;
        break;
    case PinStepCheck::Stop::NotInitialised:
        break;
    }
    ShowMessage(PinStepRefusalText(check.stop));
    return false;
}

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

QLabel *CreateBanner(QWidget *parent, int height)
{
    QLabel *banner = NamedLabel("Image1", parent);
    // The banner keeps its height and its picture's size; a wider window shows its colour beside it.
    banner->setFixedHeight(height);
    banner->setMinimumWidth(0);
    banner->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    banner->setAutoFillBackground(true);
    a11y::MarkDecorative(banner);
    QPalette pal = banner->palette();
    pal.setColor(QPalette::Window, QColor(0x1f, 0x4e, 0x8c));
    banner->setPalette(pal);
    return banner;
}

::PinEdit *PinEdit(const char *name, QWidget *parent)
{
    auto *edit = new ::PinEdit(parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

QTreeWidget *ReportList(const char *name, QWidget *parent)
{
    auto *list = new QTreeWidget(parent);
    list->setObjectName(QLatin1String(name));
    a11y::AnnounceCurrentItem(list);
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

void FitReportList(QTreeWidget *list, int firstWidth)
{
    // The item view's own measures (QTreeView keeps its overrides protected).
    const QAbstractItemView *view = list;
    QHeaderView *header = list->header();
    auto columnWidth = [&](int column) {
        return std::max(view->sizeHintForColumn(column), header->sectionSizeHint(column));
    };
    const int first = std::max(firstWidth, columnWidth(0));
    list->setColumnWidth(0, first);
    int rows = 0;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows += view->sizeHintForRow(i);
    const int frame = 2 * list->frameWidth();
    // A little room after the last value so that it does not touch the frame.
    const int slack = list->fontMetrics().averageCharWidth() * 2;
    list->setMinimumSize(first + columnWidth(1) + frame + slack,
                         header->sizeHint().height() + rows + frame + 2);
}

QHBoxLayout *ButtonRow(std::initializer_list<QWidget *> buttons)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    for (QWidget *b : buttons)
        row->addWidget(b);
    return row;
}

QString WithMnemonic(const QString &text, QChar letter)
{
    if (text.isEmpty() || text.contains(QLatin1Char('&')))
        return text;
    const qsizetype at = text.indexOf(letter, 0, Qt::CaseInsensitive);
    if (at >= 0)
        return text.left(at) + QLatin1Char('&') + text.mid(at);
    return text + QStringLiteral("(&") + letter.toUpper() + QLatin1Char(')');
}

QString WithCode(TextKey text, int32_t rtn)
{
    return Tx(text) + Tx(TextKey::K_ErrorCODE_Str) + QStringLiteral(" = 0x") + HexCode(rtn);
}

} // namespace manager
