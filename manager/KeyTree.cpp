/*
 * Creates the navigation tree and keeps its items in step with the key model. BuildTreeRoots has
 * to run before ClearKeyNodes and ExpandKeyNodes, which take root 0 as given. A search empties the
 * keys root with ClearKeyNodes, refills it from the model and, when keys were found, ends with
 * ExpandKeyNodes. Nodes are recognised by their data roles, which TMainForm::TreeDispatch reads
 * when the selection changes, so a new kind of node needs its role value as well as its text.
 */
#include "KeyTree.h"

#include "Formatting.h"
#include "InterfaceTexts.h"
#include "KeyModel.h"
#include "TreeIcons.h"
#include "common/ui/Accessibility.h"

#include <QApplication>
#include <QTreeWidget>
#include <algorithm>

namespace manager {

namespace {

// Pictures of the tree's nodes (TreeIcon numbers).
enum TreeImage : int
{
    ImageKey = 0,
    ImageCerts = 3,
    ImageUserPin = 4,
    ImageSystem = 8,
    ImageFingerKey = 9,
    ImageKeyName = 11,
    ImageKeysRoot = 13,
    ImageError = 14,
    ImageFinger = 18,
    ImageRemoteUnlock = 22,
    ImageFingerVein = 23,
};

QTreeWidgetItem *AddNode(QTreeWidgetItem *parent, const QString &text, TreeNode kind, int key, int image)
{
    auto *node = new QTreeWidgetItem(parent, {text});
    node->setIcon(0, art::treeIcon(image));
    node->setData(0, Qt::UserRole, image);
    node->setData(0, kTreeNodeRole, kind);
    // A negative key leaves kTreeKeyRole unset; TreeDispatch then reads an invalid QVariant and
    // takes no key position from the node.
    if (key >= 0)
        node->setData(0, kTreeKeyRole, key);
    return node;
}

} // namespace

QTreeWidget *CreateTree(QWidget *parent)
{
    auto *tv = new QTreeWidget(parent);
    tv->setObjectName(QStringLiteral("tv"));
    a11y::AnnounceCurrentItem(tv);
    tv->setHeaderHidden(true);
    tv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tv->setMouseTracking(true); // hot tracking
    tv->setIconSize(QSize(16, 16));
    tv->setFixedWidth(kKeyTreeWidth);
    tv->setStyleSheet(
        QStringLiteral("QTreeWidget#tv { border: none; border-right: 1px solid palette(mid); }"
                       "QTreeWidget#tv::item { padding: 2px 0px; }"
                       "QTreeWidget#tv::item:hover:!selected { background: palette(alternate-base); }"
                       // The selection stays visible when the tree loses the focus.
                       "QTreeWidget#tv::item:selected { background: palette(highlight); color: "
                       "palette(highlighted-text); }"));
    return tv;
}

void BuildTreeRoots(QTreeWidget *tv)
{
    // The order of creation matters: the other functions here reach the keys root as top-level
    // item 0 and the system root as item 1.
    tv->clear();
    auto *keysRoot = new QTreeWidgetItem(tv, {Tx(TextKey::Main_Form_Treeview)});
    keysRoot->setIcon(0, art::treeIcon(ImageKeysRoot));
    keysRoot->setData(0, kTreeNodeRole, NodeKeysRoot);
    auto *systemRoot = new QTreeWidgetItem(tv, {Tx(TextKey::Main_Form_PopupMenu_CheceSystem)});
    systemRoot->setIcon(0, art::treeIcon(ImageSystem));
    systemRoot->setData(0, kTreeNodeRole, NodeSystemRoot);
}

void AddKeyNodes(QTreeWidgetItem *root, const TKeyModel &keys,
                 const std::function<QString(bool fingerVein)> &fingerNodeText)
{
    // Nodes are only appended, so the root must have been emptied before, or keys would be listed
    // twice.
    for (int i = 0; i < keys.Count(); ++i) {
        const TKeyRecord &k = keys.At(i);
        auto *node = AddNode(root, Utf8Field(k.info.label, sizeof(k.info.label)).trimmed(), NodeKey, i,
                             k.fingerCapable ? ImageFingerKey : ImageKey);
        AddNode(node, Tx(TextKey::Main_Form_btn_SetUPIN), NodeUserPin, i, ImageUserPin);
        AddNode(node, Tx(TextKey::Main_Form_btn_SetKeyName), NodeKeyName, i, ImageKeyName);
        AddNode(node, Tx(TextKey::Main_Form_Groupbox), NodeCerts, i, ImageCerts);
        // This optional node shifts the position of the one after it, so a child's index does not
        // tell its page; the kind role does.
        if (k.fingerCapable)
            AddNode(node, fingerNodeText(k.fingerVein), NodeFinger, i,
                    k.fingerVein ? ImageFingerVein : ImageFinger);
        AddNode(node, Tx(TextKey::P_Remoteunlock), NodeRemoteUnlock, i, ImageRemoteUnlock);
    }
}

void AddSearchErrorNode(QTreeWidgetItem *root)
{
    AddNode(root, Tx(TextKey::K_GetKeyInfo_Error), NodeSearchError, -1, ImageError);
}

QTreeWidgetItem *KeyNode(const QTreeWidget *tv, int key)
{
    QTreeWidgetItem *root = tv->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i) {
        QTreeWidgetItem *node = root->child(i);
        // The kind is tested first because an error node has no key role, and its missing value
        // would read as 0 and pass for key 0.
        if (node->data(0, kTreeNodeRole).toInt() == NodeKey && node->data(0, kTreeKeyRole).toInt() == key)
            return node;
    }
    return nullptr;
}

} // namespace manager

namespace manager {

QTreeWidgetItem *ClearKeyNodes(QTreeWidget *tv)
{
    QTreeWidgetItem *root = tv->topLevelItem(0);
    // Selecting a node of the old tree while it is emptied must not dispatch to pages.
    const QSignalBlocker block(tv);
    // The system root has no parent and so stays selected. A selected node below a root gives way
    // to the keys root before the delete, while it still exists.
    if (tv->currentItem() && tv->currentItem() != root && tv->currentItem()->parent())
        tv->setCurrentItem(root);
    qDeleteAll(root->takeChildren());
    return root;
}

void ExpandKeyNodes(QTreeWidget *tv)
{
    QTreeWidgetItem *root = tv->topLevelItem(0);
    root->setExpanded(true);
    if (QTreeWidgetItem *first = KeyNode(tv, 0))
        first->setExpanded(true);
    // Blocked only from here, so expanding still signals normally. The caller shows the page
    // itself, as no dispatch follows this selection.
    const QSignalBlocker block(tv);
    tv->setCurrentItem(root);
}

} // namespace manager

namespace manager {

void ApplyTreeTexts(QTreeWidget *tv)
{
    tv->setAccessibleName(Tx(TextKey::Main_Form_Treeview));
    // The main window applies its texts once before BuildTreeRoots, when there are no roots yet.
    // Key and page nodes keep their texts until a search rebuilds them.
    if (QTreeWidgetItem *root = tv->topLevelItem(0))
        root->setText(0, Tx(TextKey::Main_Form_Treeview));
    if (QTreeWidgetItem *root = tv->topLevelItem(1))
        root->setText(0, Tx(TextKey::Main_Form_PopupMenu_CheceSystem));
}

void FitTreeWidth(QTreeWidget *tv)
{
    // With a 10 point application font, a 15 point tree font gives 1.5 * 220 = 330 pixels; an 8
    // point one gives 176, which is raised to 220.
    const double scale = tv->font().pointSizeF() / QApplication::font().pointSizeF();
    tv->setFixedWidth(std::max(kKeyTreeWidth, static_cast<int>(kKeyTreeWidth * scale)));
}

} // namespace manager
