// What a user sees of a shown window at a larger font or in another theme, checked on the real
// widgets: texts of labels and list cells cut by their room, rows of a short list scrolled out of
// sight, controls laid over each other, and text colours too close to their background (the
// contrast ratio of WCAG 2). Each check returns one line per fault, empty when there is none.
#pragma once

#include "common/ui/Contrast.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QTextEdit>
#include <QTreeView>
#include <QWidget>

namespace layouttest {

inline QString Name(const QWidget *w)
{
    return QStringLiteral("%1 '%2'").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName());
}

// Shown labels whose text needs more room than the label has, or that a parent cuts off.
inline QStringList ClippedLabels(QWidget *window)
{
    QStringList faults;
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (!label->isVisible() || label->text().isEmpty() || Qt::mightBeRichText(label->text()))
            continue;
        const QRect room = label->contentsRect().marginsRemoved(
            QMargins(label->margin(), label->margin(), label->margin(), label->margin()));
        QSize needed;
        if (label->wordWrap()) {
            needed = QSize(0, label->heightForWidth(label->width()));
            if (needed.height() > label->height())
                faults << QStringLiteral("%1: wrapped text needs %2 px height, has %3")
                              .arg(Name(label))
                              .arg(needed.height())
                              .arg(label->height());
        } else {
            needed = QFontMetrics(label->font()).size(Qt::TextShowMnemonic, label->text());
            if (needed.width() > room.width() || needed.height() > room.height())
                faults << QStringLiteral("%1 '%2': text %3x%4 in %5x%6")
                              .arg(Name(label), label->text())
                              .arg(needed.width())
                              .arg(needed.height())
                              .arg(room.width())
                              .arg(room.height());
        }
        // A parent smaller than the label cuts it.
        const QRect seen = label->visibleRegion().boundingRect();
        if (seen != label->rect())
            faults << QStringLiteral("%1 '%2': only %3x%4 of %5x%6 shown")
                          .arg(Name(label), label->text())
                          .arg(seen.width())
                          .arg(seen.height())
                          .arg(label->width())
                          .arg(label->height());
    }
    return faults;
}

// Cells of shown item views whose text is wider than the cell's part in sight; in a list of at
// most `shortList` rows, rows scrolled out of sight.
inline QStringList ClippedCells(QWidget *window, int shortList = 20)
{
    QStringList faults;
    for (QAbstractItemView *view : window->findChildren<QAbstractItemView *>()) {
        if (!view->isVisible() || !view->model() || qobject_cast<QHeaderView *>(view))
            continue;
        QAbstractItemModel *model = view->model();
        auto *tree = qobject_cast<QTreeView *>(view);
        const QRect viewport = view->viewport()->rect();
        const int rows = model->rowCount(view->rootIndex());
        if (rows <= shortList && view->verticalScrollBar()->isVisible())
            faults << QStringLiteral("%1: %2 rows, not all in sight").arg(Name(view)).arg(rows);
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < model->columnCount(view->rootIndex()); ++column) {
                if (tree && tree->isColumnHidden(column))
                    continue;
                const QModelIndex index = model->index(row, column, view->rootIndex());
                const QString text = index.data(Qt::DisplayRole).toString();
                if (text.isEmpty())
                    continue;
                const QRect cell = view->visualRect(index);
                if (!cell.intersects(viewport))
                    continue; // scrolled away in a long list: reached by scrolling
                QStyleOptionViewItem option;
                option.initFrom(view);
                option.widget = view;
                option.font = view->font();
                option.fontMetrics = QFontMetrics(option.font);
                option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
                const int needed = view->itemDelegateForIndex(index)->sizeHint(option, index).width();
                const int shown = cell.intersected(viewport).width();
                if (needed > shown)
                    faults << QStringLiteral("%1 cell '%2': needs %3 px, shows %4")
                                  .arg(Name(view), text)
                                  .arg(needed)
                                  .arg(shown);
            }
        }
    }
    return faults;
}

inline bool InLayout(const QLayout *layout, const QWidget *w)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (item->widget() == w || (item->layout() && InLayout(item->layout(), w)))
            return true;
    }
    return false;
}

// Shown controls that a layout placed over each other (a layout short of room squeezes its
// items below their minimum). Children placed by hand, as the finger buttons on the hands, are
// left out: only widgets that their parent's layout manages are compared.
inline QStringList Overlaps(QWidget *window)
{
    QStringList faults;
    QList<QWidget *> parents = window->findChildren<QWidget *>();
    parents.prepend(window);
    for (QWidget *parent : parents) {
        if (!parent->isVisible() || !parent->layout())
            continue;
        QList<QWidget *> children;
        for (QWidget *w : parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (w->isVisible() && !w->isWindow() && InLayout(parent->layout(), w))
                children << w;
        }
        for (qsizetype i = 0; i < children.size(); ++i)
            for (qsizetype j = i + 1; j < children.size(); ++j)
                if (children[i]->geometry().intersects(children[j]->geometry()))
                    faults << QStringLiteral("%1 overlaps %2").arg(Name(children[i]), Name(children[j]));
    }
    return faults;
}

// The colour behind a widget: its own background when it fills it, else its nearest parent's.
inline QColor BackgroundBehind(const QWidget *w)
{
    for (const QWidget *p = w; p; p = p->parentWidget()) {
        if (p->autoFillBackground() || p->isWindow())
            return p->palette().color(QPalette::Active, p->backgroundRole());
    }
    return w->palette().color(QPalette::Active, QPalette::Window);
}

// Shown, enabled text controls whose text colour and background differ by less than `minimum`
// (WCAG 2 asks 4.5 for body text): labels, check boxes and group box titles over what is behind
// them, fields and lists in their text and base colours, push buttons and drop-down lists in
// their own colours.
inline QStringList ContrastFaults(QWidget *window, double minimum = 4.5)
{
    QStringList faults;
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    widgets.prepend(window);
    auto check = [&](const QWidget *w, const QColor &text, const QColor &background, const QString &what) {
        const double ratio = ContrastRatio(text, background);
        if (ratio < minimum)
            faults << QStringLiteral("%1 %2: %3 on %4, contrast %5")
                          .arg(Name(w), what, text.name(), background.name())
                          .arg(ratio, 0, 'f', 2);
    };
    for (QWidget *w : widgets) {
        if (!w->isVisible() || !w->isEnabled())
            continue;
        const QPalette pal = w->palette();
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (!label->text().isEmpty())
                check(w, pal.color(QPalette::Active, w->foregroundRole()), BackgroundBehind(w),
                      label->text());
        } else if (qobject_cast<QCheckBox *>(w) || qobject_cast<QRadioButton *>(w)) {
            check(w, pal.color(QPalette::Active, QPalette::WindowText), BackgroundBehind(w),
                  static_cast<QAbstractButton *>(w)->text());
        } else if (qobject_cast<QPushButton *>(w)) {
            check(w, pal.color(QPalette::Active, QPalette::ButtonText),
                  pal.color(QPalette::Active, QPalette::Button), static_cast<QAbstractButton *>(w)->text());
        } else if (auto *group = qobject_cast<QGroupBox *>(w); group && !group->title().isEmpty()) {
            check(w, pal.color(QPalette::Active, QPalette::WindowText), BackgroundBehind(w), group->title());
        } else if (auto *combo = qobject_cast<QComboBox *>(w); combo && !combo->isEditable()) {
            // An editable one's text is its line edit's, checked as a field.
            check(w, pal.color(QPalette::Active, QPalette::ButtonText),
                  pal.color(QPalette::Active, QPalette::Button), combo->currentText());
        } else if (qobject_cast<QLineEdit *>(w)) {
            check(w, pal.color(QPalette::Active, QPalette::Text), pal.color(QPalette::Active, QPalette::Base),
                  QStringLiteral("field"));
        } else if (auto *area = qobject_cast<QAbstractScrollArea *>(w);
                   area && (qobject_cast<QAbstractItemView *>(w) || qobject_cast<QPlainTextEdit *>(w) ||
                            qobject_cast<QTextEdit *>(w))) {
            const QWidget *viewport = area->viewport();
            check(w, viewport->palette().color(QPalette::Active, QPalette::Text),
                  viewport->palette().color(QPalette::Active, viewport->backgroundRole()),
                  QStringLiteral("text area"));
        }
    }
    return faults;
}

// A dark theme as Qt's Fusion style is commonly given one.
inline QPalette DarkPalette()
{
    QPalette p;
    const QColor window(53, 53, 53), base(35, 35, 35), text(230, 230, 230);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, QColor(45, 45, 45));
        p.setColor(group, QPalette::ToolTipBase, base);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::PlaceholderText, QColor(150, 150, 150));
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, window);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, Qt::red);
        p.setColor(group, QPalette::Link, QColor(42, 130, 218));
        p.setColor(group, QPalette::LinkVisited, QColor(130, 100, 218));
        p.setColor(group, QPalette::Highlight, QColor(42, 130, 218));
        p.setColor(group, QPalette::HighlightedText, Qt::black);
        p.setColor(group, QPalette::Light, QColor(80, 80, 80));
        p.setColor(group, QPalette::Midlight, QColor(66, 66, 66));
        p.setColor(group, QPalette::Mid, QColor(40, 40, 40));
        p.setColor(group, QPalette::Dark, QColor(25, 25, 25));
        p.setColor(group, QPalette::Shadow, Qt::black);
    }
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(127, 127, 127));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(127, 127, 127));
    return p;
}

// A high-contrast theme: white text on black, yellow selection with black text, cyan links.
inline QPalette HighContrastPalette()
{
    QPalette p(Qt::white, Qt::black, Qt::white, Qt::darkGray, Qt::gray, Qt::white, Qt::white, Qt::black,
               Qt::black);
    p.setColor(QPalette::Highlight, Qt::yellow);
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Link, Qt::cyan);
    p.setColor(QPalette::AlternateBase, QColor(20, 20, 20));
    p.setColor(QPalette::ToolTipBase, Qt::black);
    p.setColor(QPalette::ToolTipText, Qt::white);
    return p;
}

} // namespace layouttest
