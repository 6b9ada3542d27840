/*
 * Tells keyboard use of the tree from mouse use and lets Enter move into the page. Key presses
 * arrive at the tree but mouse presses at its viewport, so both are filtered.
 */
#include "TreeKeyboard.h"

#include <QEvent>
#include <QKeyEvent>
#include <QTreeWidget>

namespace manager {

TreeKeyboard::TreeKeyboard(QTreeWidget *tree, std::function<bool()> enterPage)
    : QObject(tree), tree_(tree), viewport_(tree->viewport()), enterPage_(std::move(enterPage))
{
    tree_->installEventFilter(this);
    viewport_->installEventFilter(this);
}

bool TreeKeyboard::KeepsFocus() const
{
    return byKeyboard_ && tree_->hasFocus();
}

bool TreeKeyboard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == tree_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // enterPage_ is called for the two Enter keys only. If it succeeds, the event is consumed
        // and byKeyboard_ stays as it was; otherwise the tree handles the key as usual.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && enterPage_())
            return true;
        byKeyboard_ = true;
    } else if (watched == viewport_ && event->type() == QEvent::MouseButtonPress) {
        byKeyboard_ = false;
    }
    return false;
}

} // namespace manager
