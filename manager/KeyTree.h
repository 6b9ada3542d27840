// The nodes of the navigation tree `tv`: its two roots, one key node per key of the key model
// with the key's page nodes below it, and the error node of a search that could not read a key.
// Every node carries what it stands for (kTreeNodeRole) and, under a key, the key's model
// position (kTreeKeyRole), so the tree dispatch never counts positions.
#pragma once

#include <QString>
#include <Qt>
#include <functional>

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace manager {

class TKeyModel;

enum TreeNode : int
{
    NodeKeysRoot = 0,
    NodeSystemRoot,
    NodeKey,
    NodeUserPin,
    NodeKeyName,
    NodeCerts,
    NodeFinger,
    NodeRemoteUnlock,
    NodeSearchError,
};
inline constexpr int kTreeNodeRole = Qt::UserRole + 2;
inline constexpr int kTreeKeyRole = Qt::UserRole + 3;

// The tree's designed width at the default font.
inline constexpr int kKeyTreeWidth = 220;

// The tree `tv`: read-only, headerless, hot tracking, the selection kept visible unfocused, and
// its designed width from the start, so that a window sized from its content before its font is
// applied is not sized from the scroll area's default width.
QTreeWidget *CreateTree(QWidget *parent);
// The tree's own texts: its accessible name (its heading) and the two roots' texts.
void ApplyTreeTexts(QTreeWidget *tv);
// The designed width at the application's font, widened in proportion to a larger tree font.
void FitTreeWidth(QTreeWidget *tv);
// Empties the tree and adds root 0 (the keys) and root 1 (system information).
void BuildTreeRoots(QTreeWidget *tv);
// Below the keys root: per key its node (the label, trimmed) and its page nodes; the fingerprint
// node only for a key with a sensor, named by fingerNodeText(finger-vein).
void AddKeyNodes(QTreeWidgetItem *root, const TKeyModel &keys,
                 const std::function<QString(bool fingerVein)> &fingerNodeText);
// The node K_GetKeyInfo_Error below the keys root.
void AddSearchErrorNode(QTreeWidgetItem *root);
// Removes every node below the keys root (no selection change reaches the tree's listeners) and
// returns the root.
QTreeWidgetItem *ClearKeyNodes(QTreeWidget *tv);
// Opens the keys root and the first key's node, and selects the root without telling listeners.
void ExpandKeyNodes(QTreeWidget *tv);
// The node of the key at that model position; null when there is none.
QTreeWidgetItem *KeyNode(const QTreeWidget *tv, int key);

} // namespace manager
