// TreeKeyboard: how the navigation tree behaves from the keyboard. Enter on a node goes into the
// page it shows (the enter callback, false when there is no page to go into); a node reached with the keys
// keeps the focus in the tree, so a page that would take the focus on its own (the login page's PIN field)
// leaves it there. A mouse click in the tree ends that.
#pragma once

#include <QObject>
#include <functional>

class QTreeWidget;

namespace manager {

class TreeKeyboard : public QObject
{
public:
    TreeKeyboard(QTreeWidget *tree, std::function<bool()> enterPage);

    // The last node was chosen with the keyboard and the tree still has the focus.
    bool KeepsFocus() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTreeWidget *tree_;
    // Kept from the start: events still arrive while the tree is being destroyed.
    QObject *viewport_;
    std::function<bool()> enterPage_;
    bool byKeyboard_ = false;
};

} // namespace manager
