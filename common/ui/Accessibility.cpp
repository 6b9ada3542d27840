#include "Accessibility.h"

#include "SecretField.h"
#include "platform/atspi/AtSpiEvents.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeView>

namespace a11y {

namespace {

constexpr char kDecorative[] = "decorative";
constexpr char kHidden[] = "hiddenFromAssistiveTechnology";
constexpr char kLayoutOnly[] = "layoutOnly";

// A decorative picture (or a window never shown): present for layout, invisible to assistive
// technology.
class DecorativeAccessible : public QAccessibleWidget
{
public:
    explicit DecorativeAccessible(QWidget *widget, QAccessible::Role role = QAccessible::Graphic)
        : QAccessibleWidget(widget, role)
    {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        s.focusable = false;
        return s;
    }
    QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface *DecorativeFactory(const QString &, QObject *object)
{
    if (object && object->isWidgetType() && object->property(kDecorative).toBool())
        return new DecorativeAccessible(static_cast<QWidget *>(object));
    if (object && object->isWidgetType() && object->property(kHidden).toBool())
        return new DecorativeAccessible(static_cast<QWidget *>(object), QAccessible::Window);
    if (object && object->isWidgetType() && object->property(kLayoutOnly).toBool())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Client);
    return nullptr;
}

void InstallFactoryOnce()
{
    static const bool installed = [] {
        QAccessible::installFactory(DecorativeFactory);
        return true;
    }();
    (void)installed;
}

} // namespace

QString SpokenText(const QString &text)
{
    // A bracket group that only carries the mnemonic ("是(&Y)", "否（&N）") is a keyboard hint, not
    // part of what the control says.
    static const QRegularExpression mnemonicGroup(QStringLiteral("\\s*[(\uFF08]&[^&\\s][)\uFF09]"));
    QString out;
    QString source = text;
    source.remove(mnemonicGroup);
    out.reserve(source.size());
    for (qsizetype i = 0; i < source.size(); ++i) {
        const QChar c = source.at(i);
        if (c == QLatin1Char('&')) {
            // "&&" is one ampersand; a single one marks the next letter.
            if (i + 1 < source.size() && source.at(i + 1) == QLatin1Char('&')) {
                out += c;
                ++i;
            }
            continue;
        }
        out += c;
    }
    return out.trimmed();
}

void MarkDecorative(QWidget *widget)
{
    InstallFactoryOnce();
    widget->setProperty(kDecorative, true);
    widget->setFocusPolicy(Qt::NoFocus);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    if (iface && !dynamic_cast<DecorativeAccessible *>(iface))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

bool IsDecorative(const QWidget *widget)
{
    return widget && widget->property(kDecorative).toBool();
}

void MarkLayoutOnly(QWidget *widget)
{
    InstallFactoryOnce();
    widget->setProperty(kLayoutOnly, true);
    // An accessible object made before (the widget's construction may have asked for one) keeps
    // its role: it goes, and the next query makes the plain one.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    if (iface && iface->role() != QAccessible::Client)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

void HideFromAssistiveTechnology(QWidget *window)
{
    InstallFactoryOnce();
    window->setProperty(kHidden, true);
}

int AccessibleChildIndex(QAbstractItemView *view, const QModelIndex &index)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(view);
    if (!iface || !iface->tableInterface() || !index.isValid())
        return -1;
    int row = index.row();
    if (auto *tree = qobject_cast<QTreeView *>(view)) {
        // A tree's cells count the rows as shown, its branches opened.
        const QModelIndex first = index.sibling(index.row(), 0);
        if (tree->isRowHidden(first.row(), first.parent()))
            return -1;
        row = 0;
        for (QModelIndex above = tree->indexAbove(first); above.isValid(); above = tree->indexAbove(above))
            ++row;
    }
    QAccessibleInterface *cell = iface->tableInterface()->cellAt(row, index.column());
    return cell ? iface->indexOfChild(cell) : -1;
}

namespace {

// Announces a view's current item when the view takes the focus from the keyboard.
class CurrentItemAnnouncer : public QObject
{
public:
    explicit CurrentItemAnnouncer(QAbstractItemView *view) : QObject(view), watched_(view), view_(view)
    {
        view->installEventFilter(this);
        if (auto *tree = qobject_cast<QTreeView *>(view)) {
            connect(tree, &QTreeView::expanded, this,
                    [this](const QModelIndex &index) { Expansion(index, true); });
            connect(tree, &QTreeView::collapsed, this,
                    [this](const QModelIndex &index) { Expansion(index, false); });
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Compared as a plain object: events still come while the view is being destroyed.
        if (event->type() == QEvent::FocusIn && watched == watched_ &&
            static_cast<QFocusEvent *>(event)->reason() != Qt::MouseFocusReason) {
            // After the view has taken the focus and announced itself.
            QTimer::singleShot(0, this, [this] { Announce(); });
        }
        return false;
    }

private:
    void Announce()
    {
        if (!view_ || !view_->hasFocus() || !view_->model())
            return;
        QModelIndex current = view_->currentIndex();
        if (!current.isValid()) {
            // A current row to start from: selecting it announces it.
            const QModelIndex first = view_->model()->index(0, 0, view_->rootIndex());
            if (first.isValid())
                view_->setCurrentIndex(first);
            return;
        }
        const int child = AccessibleChildIndex(view_, current);
        if (child < 0)
            return;
        QAccessibleEvent focus(view_, QAccessible::Focus);
        focus.setChild(child);
        Notify(&focus);
    }

    // A branch opened or closed (Right and Left on it): said at once, as for any other state.
    void Expansion(const QModelIndex &index, bool expanded)
    {
        const int child = AccessibleChildIndex(view_, index);
        if (child < 0)
            return;
        QAccessible::State changed;
        changed.expanded = true;
        QAccessibleStateChangeEvent event(view_, changed);
        event.setChild(child);
        Notify(&event);
        // Qt's bridge passes no expanded state on: the state change goes out on the bus here.
        if (QAccessible::isActive()) {
            if (QAccessibleInterface *cell = QAccessible::queryAccessibleInterface(view_)->child(child))
                atspi::SendStateChanged(QAccessible::uniqueId(cell), QStringLiteral("expanded"), expanded);
        }
    }

    QObject *const watched_;
    QPointer<QAbstractItemView> view_;
};

} // namespace

void AnnounceCurrentItem(QAbstractItemView *view)
{
    constexpr char kAnnounced[] = "announcesCurrentItem";
    if (view->property(kAnnounced).toBool())
        return;
    view->setProperty(kAnnounced, true);
    new CurrentItemAnnouncer(view);
}

void NameByLabel(QWidget *widget, QLabel *label)
{
    label->setBuddy(widget);
}

void SetStatusText(QLabel *label, const QString &text)
{
    const bool changed = label->text() != text;
    label->setText(text);
    // A label without a name of its own announces a new text itself; one named otherwise
    // announces here, so a status line is never silent.
    if (changed && !label->accessibleName().isEmpty() && QAccessible::isActive()) {
        QAccessibleEvent named(label, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&named);
    }
}

} // namespace a11y
