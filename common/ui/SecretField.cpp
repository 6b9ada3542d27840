#include "SecretField.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QLineEdit>
#include <QStyle>

namespace a11y {

namespace {

constexpr char kSecretField[] = "secretField";

QAccessible::UpdateHandler g_previous = nullptr;
std::function<void(QAccessibleEvent *)> g_sink;
// Fields in the middle of an edit they announce themselves, with how many quiet scopes hold them.
QHash<const QObject *, int> g_quiet;

QLineEdit *SecretEdit(QObject *object)
{
    auto *edit = qobject_cast<QLineEdit *>(object);
    return edit && IsSecretField(edit) ? edit : nullptr;
}

QString Masks(const QLineEdit *edit, qsizetype count)
{
    return QString(qMax<qsizetype>(0, count), MaskCharacter(edit));
}

// The accessible object of a secret field: an editable text whose every text is masks.
class SecretFieldAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit SecretFieldAccessible(QLineEdit *edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    QLineEdit *Edit() const { return static_cast<QLineEdit *>(widget()); }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.passwordEdit = true;
        s.editable = !Edit()->isReadOnly();
        s.readOnly = Edit()->isReadOnly();
        s.selectableText = true;
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return Masks(Edit(), Edit()->text().size());
        return QAccessibleWidget::text(t);
    }
    void setText(QAccessible::Text, const QString &) override {} // never typed in from outside
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // QAccessibleTextInterface: the masked text, with the field's cursor and selection.
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && Edit()->hasSelectedText()) {
            *startOffset = Edit()->selectionStart();
            *endOffset = *startOffset + Edit()->selectionLength();
        }
    }
    int selectionCount() const override { return Edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            Edit()->deselect();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0)
            Edit()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return Edit()->cursorPosition(); }
    void setCursorPosition(int position) override { Edit()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override
    {
        const int count = characterCount();
        startOffset = qBound(0, startOffset, count);
        endOffset = endOffset < 0 ? count : qBound(startOffset, endOffset, count);
        return Masks(Edit(), endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Edit()->text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &point) const override
    {
        return Edit()->cursorPositionAt(Edit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }
};

QAccessibleInterface *SecretFieldFactory(const QString &, QObject *object)
{
    if (QLineEdit *edit = SecretEdit(object))
        return new SecretFieldAccessible(edit);
    return nullptr;
}

// Where a guarded event goes: the test sink, a handler installed before the guard, or the
// platform's bridge, which updateAccessibility reaches while no handler is installed.
void Forward(QAccessibleEvent *event);

void Guard(QAccessibleEvent *event)
{
    // updateAccessibility has applied a table model change to the table's accessible object
    // before it calls a handler, and the bridge does nothing more with it: passing it on would
    // apply it twice.
    if (event->type() == QAccessible::TableModelChanged && !g_sink && !g_previous)
        return;
    QLineEdit *edit = SecretEdit(event->object());
    if (!edit) {
        Forward(event);
        return;
    }
    const bool quiet = g_quiet.contains(edit);
    switch (event->type()) {
    case QAccessible::TextInserted: {
        if (quiet)
            return;
        const auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
        QAccessibleTextInsertEvent masked(edit, e->changePosition(), Masks(edit, e->textInserted().size()));
        masked.setCursorPosition(e->cursorPosition());
        Forward(&masked);
        return;
    }
    case QAccessible::TextRemoved: {
        if (quiet)
            return;
        const auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
        QAccessibleTextRemoveEvent masked(edit, e->changePosition(), Masks(edit, e->textRemoved().size()));
        masked.setCursorPosition(e->cursorPosition());
        Forward(&masked);
        return;
    }
    case QAccessible::TextUpdated: {
        if (quiet)
            return;
        const auto *e = static_cast<QAccessibleTextUpdateEvent *>(event);
        QAccessibleTextUpdateEvent masked(edit, e->changePosition(), Masks(edit, e->textRemoved().size()),
                                          Masks(edit, e->textInserted().size()));
        masked.setCursorPosition(e->cursorPosition());
        Forward(&masked);
        return;
    }
    case QAccessible::ValueChanged:
        // A line edit has no value interface; whatever value it carried would be the text.
        return;
    case QAccessible::TextCaretMoved:
    case QAccessible::TextSelectionChanged:
        // Positions only; while quiet they follow the field's passing states.
        if (!quiet)
            Forward(event);
        return;
    default:
        Forward(event);
        return;
    }
}

void Forward(QAccessibleEvent *event)
{
    if (g_sink) {
        g_sink(event);
        return;
    }
    if (g_previous) {
        g_previous(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&Guard);
}

} // namespace

void Notify(QAccessibleEvent *event)
{
    if (g_sink)
        Guard(event);
    else if (QAccessible::isActive())
        QAccessible::updateAccessibility(event);
}

void GuardSecretFields()
{
    static const bool installed = [] {
        QAccessible::installFactory(SecretFieldFactory);
        g_previous = QAccessible::installUpdateHandler(&Guard);
        return true;
    }();
    (void)installed;
}

void ProtectSecretField(QLineEdit *edit)
{
    GuardSecretFields();
    edit->setProperty(kSecretField, true);
    // An accessible object made before the edit was masked (an event while it was being built)
    // describes a plain line edit: it goes, and the next query makes the secret field's.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(edit);
    if (iface && !dynamic_cast<SecretFieldAccessible *>(iface))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

bool IsSecretField(const QObject *object)
{
    if (!object)
        return false;
    if (object->property(kSecretField).toBool())
        return true;
    const auto *edit = qobject_cast<const QLineEdit *>(object);
    return edit && edit->echoMode() != QLineEdit::Normal;
}

QChar MaskCharacter(const QLineEdit *edit)
{
    return QChar(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit));
}

void AnnounceSecretEdit(QLineEdit *edit, int position, int removed, int inserted, int cursor)
{
    if (!g_sink && !QAccessible::isActive())
        return;
    if (removed > 0) {
        QAccessibleTextRemoveEvent event(edit, position, Masks(edit, removed));
        event.setCursorPosition(cursor);
        Notify(&event);
    }
    if (inserted > 0) {
        QAccessibleTextInsertEvent event(edit, position, Masks(edit, inserted));
        event.setCursorPosition(cursor);
        Notify(&event);
    }
}

QuietSecretField::QuietSecretField(const QLineEdit *edit) : edit_(edit)
{
    ++g_quiet[edit_];
}

QuietSecretField::~QuietSecretField()
{
    if (--g_quiet[edit_] <= 0)
        g_quiet.remove(edit_);
}

void SetEventSinkForTest(std::function<void(QAccessibleEvent *)> sink)
{
    g_sink = std::move(sink);
}

void GuardEventForTest(QAccessibleEvent *event)
{
    Guard(event);
}

} // namespace a11y
