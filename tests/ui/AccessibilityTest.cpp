// What assistive technology reads of the shared pieces: a message box's buttons and the row that
// holds them, and a tree that announces its current row and its branches opening and closing.
#include "common/texts/InterfaceTexts.h"
#include "common/ui/Accessibility.h"
#include "common/ui/MessageBoxes.h"
#include "common/ui/SecretField.h"

#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

QMessageBox *OpenQuestion()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

// The focused button of a question is read as its text without the keyboard hint, and nothing
// of its own is read for the row of buttons (an unnamed "panel") or the icon.
TEST(MessageBoxAccess, ButtonsAreReadAloneAndWithoutTheirKeyHint)
{
    ResetTexts();
    ASSERT_TRUE(Tx(TextKey::Btn_Yes).contains(QLatin1Char('&')));
    AskWithoutWaiting(nullptr, QStringLiteral("Title"), QMessageBox::Question, QStringLiteral("Trust it?"),
                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No, [](QMessageBox::StandardButton) {});
    QMessageBox *box = OpenQuestion();
    ASSERT_NE(box, nullptr);
    auto name = [](QWidget *w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); };
    EXPECT_EQ(name(box->button(QMessageBox::Yes)), a11y::SpokenText(Tx(TextKey::Btn_Yes)));
    EXPECT_EQ(name(box->button(QMessageBox::No)), a11y::SpokenText(Tx(TextKey::Btn_No)));
    EXPECT_FALSE(name(box->button(QMessageBox::No)).contains(QLatin1Char('(')));
    auto *row = box->findChild<QDialogButtonBox *>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(row)->role(), QAccessible::Client);
    auto *icon = box->findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label"));
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(icon)->state().invisible);
    box->button(QMessageBox::No)->click();
    EXPECT_TRUE(QTest::qWaitFor([] { return OpenQuestion() == nullptr; }, 2000));
}

// A tree announces its current row when it takes the focus from the keyboard, and a branch that
// opens or closes, each as an event of that row.
TEST(ItemViewAccess, CurrentRowAndExpansionAreAnnounced)
{
    QTreeWidget tree;
    tree.setHeaderHidden(true);
    auto *first = new QTreeWidgetItem(&tree, {QStringLiteral("Keys")});
    new QTreeWidgetItem(first, {QStringLiteral("Key one")});
    auto *second = new QTreeWidgetItem(&tree, {QStringLiteral("System")});
    new QTreeWidgetItem(second, {QStringLiteral("Check")});
    a11y::AnnounceCurrentItem(&tree);
    QStringList heard;
    a11y::SetEventSinkForTest([&](QAccessibleEvent *event) {
        QAccessibleInterface *item = event->accessibleInterface();
        const QString name = item ? item->text(QAccessible::Name) : QString();
        if (event->type() == QAccessible::Focus)
            heard << QStringLiteral("focus ") + name;
        else if (event->type() == QAccessible::StateChanged &&
                 static_cast<QAccessibleStateChangeEvent *>(event)->changedStates().expanded)
            heard << (item && item->state().expanded ? QStringLiteral("expanded ") : QStringLiteral("collapsed ")) +
                         name;
    });
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    tree.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.isEmpty(); }, 2000));
    EXPECT_EQ(heard, QStringList{QStringLiteral("focus Keys")});
    EXPECT_EQ(tree.currentItem(), first);
    heard.clear();
    tree.setCurrentItem(second);
    second->setExpanded(true);
    second->setExpanded(false);
    EXPECT_EQ(heard, (QStringList{QStringLiteral("expanded System"), QStringLiteral("collapsed System")}));
    a11y::SetEventSinkForTest({});
}
