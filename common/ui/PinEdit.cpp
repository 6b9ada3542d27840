#include "common/ui/PinEdit.h"

#include "common/ui/SecretField.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QSignalBlocker>
#include <cstring>
#include <string.h>

namespace {

// Characters reserved for the text: room for every edit without the buffer ever growing, so the
// text is never copied to a new one (insertions in the middle stay within it too).
constexpr qsizetype kReserved = 4 * PinEdit::MaxChars;

// Every character of a PIN edit is shown as '*'.
class StarEchoStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Overwrites the whole buffer of a string that nothing else holds and empties the string.
void WipeString(QString &text)
{
    QString::DataPointer &data = text.data_ptr();
    if (!data.isMutable() || data.isShared()) {
        text.clear();
        return;
    }
    char16_t *begin = data.data() - data.freeSpaceAtBegin();
    explicit_bzero(begin, static_cast<size_t>(data.constAllocatedCapacity()) * sizeof(char16_t));
    text.resize(0);
}

bool IsReservedBuffer(QString &text)
{
    const QString::DataPointer &data = text.data_ptr();
    return data.isMutable() && !data.isShared() && data.freeSpaceAtBegin() == 0 &&
           text.capacity() >= kReserved;
}

} // namespace

// The guard is in place before the line edit is built, so no event of its making passes unmasked.
PinEdit::PinEdit(QWidget *parent) : QLineEdit((a11y::GuardSecretFields(), parent))
{
    setEchoMode(QLineEdit::Password);
    setMaxLength(MaxChars);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setAcceptDrops(false);
    setDragEnabled(false);
    auto *style = new StarEchoStyle;
    style->setParent(this);
    setStyle(style);
    a11y::ProtectSecretField(this);
    Store(TakeText(), 0, Change::None);
}

PinEdit::~PinEdit()
{
    // Silently: whatever listens to the edit may be half destroyed by now.
    const QSignalBlocker quiet(this);
    Wipe();
}

void PinEdit::Wipe()
{
    QString current = TakeText();
    const int hadChars = static_cast<int>(current.size());
    WipeString(current);
    Store(current, 0, hadChars > 0 ? Change::ByProgram : Change::None);
    a11y::AnnounceSecretEdit(this, 0, hadChars, 0, 0);
}

std::span<const char16_t> PinEdit::StorageForTest() const
{
    const QString current = text();
    const QString::DataPointer &data = current.data_ptr();
    if (!data.isMutable())
        return {};
    return {data.data() - data.freeSpaceAtBegin(), static_cast<size_t>(data.constAllocatedCapacity())};
}

QString PinEdit::TakeText()
{
    QString current = text();
    {
        const QSignalBlocker quiet(this);
        const a11y::QuietSecretField unannounced(this);
        QLineEdit::setText(QString());
    }
    if (IsReservedBuffer(current))
        return current;
    QString reserved;
    reserved.reserve(kReserved);
    // A fresh buffer holds whatever the allocator left there; it starts out zeroed.
    std::memset(reserved.data_ptr().data(), 0,
                static_cast<size_t>(reserved.data_ptr().constAllocatedCapacity()) * sizeof(char16_t));
    reserved.append(current);
    WipeString(current);
    return reserved;
}

void PinEdit::Store(const QString &text, int cursor, Change change)
{
    {
        // The edit held no text for a moment (TakeText): only the change as a whole is reported,
        // to assistive technology too (by the caller, as masks).
        const QSignalBlocker quiet(this);
        const a11y::QuietSecretField unannounced(this);
        QLineEdit::setText(text);
    }
    setCursorPosition(cursor);
    if (change == Change::ByUser)
        emit textEdited(text);
    if (change != Change::None)
        emit textChanged(text);
}

void PinEdit::Replace(int from, int count, QStringView with)
{
    QString current = TakeText();
    const qsizetype size = current.size();
    from = qBound(0, from, static_cast<int>(size));
    count = qBound(0, count, static_cast<int>(size - from));
    const qsizetype room = qMax<qsizetype>(0, maxLength() - (size - count));
    const qsizetype added = qMin(with.size(), room);
    const qsizetype tail = size - from - count;
    const qsizetype newSize = size - count + added;
    // All within the reserved buffer: it is the only holder, so nothing here copies the text.
    if (newSize > size)
        current.resize(newSize);
    char16_t *chars = current.data_ptr().data();
    std::memmove(chars + from + added, chars + from + count, static_cast<size_t>(tail) * sizeof(char16_t));
    if (added > 0)
        std::memcpy(chars + from, with.utf16(), static_cast<size_t>(added) * sizeof(char16_t));
    if (newSize < size) {
        explicit_bzero(chars + newSize, static_cast<size_t>(size - newSize) * sizeof(char16_t));
        current.resize(newSize);
    }
    Store(current, static_cast<int>(from + added), count > 0 || added > 0 ? Change::ByUser : Change::None);
    a11y::AnnounceSecretEdit(this, from, count, static_cast<int>(added), static_cast<int>(from + added));
}

void PinEdit::InsertAtCursor(QStringView with)
{
    if (hasSelectedText())
        Replace(selectionStart(), selectionLength(), with);
    else
        Replace(cursorPosition(), 0, with);
}

void PinEdit::RemoveSelectionOr(int from, int count)
{
    if (hasSelectedText())
        Replace(selectionStart(), selectionLength(), {});
    else if (count > 0)
        Replace(from, count, {});
}

void PinEdit::keyPressEvent(QKeyEvent *event)
{
    if (isReadOnly()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const int cursor = cursorPosition();
    const int size = static_cast<int>(text().size());
    const bool control = event->modifiers() & Qt::ControlModifier;
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo) ||
        event->matches(QKeySequence::Copy)) {
        // Nothing to undo (the edits keep no history), and a PIN is never copied.
    } else if (event->matches(QKeySequence::Paste)) {
        InsertAtCursor(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
    } else if (event->matches(QKeySequence::Cut)) {
        RemoveSelectionOr(cursor, 0);
    } else if (event->matches(QKeySequence::DeleteCompleteLine)) {
        Replace(0, size, {});
    } else if (event->matches(QKeySequence::DeleteEndOfLine)) {
        RemoveSelectionOr(cursor, size - cursor);
    } else if (event->key() == Qt::Key_Backspace) {
        // With Control (a word backwards), the whole start: a PIN shows no words.
        RemoveSelectionOr(control ? 0 : cursor - 1, control ? cursor : (cursor > 0 ? 1 : 0));
    } else if (event->key() == Qt::Key_Delete) {
        RemoveSelectionOr(cursor, control ? size - cursor : (cursor < size ? 1 : 0));
    } else if (const QString typed = event->text(); !typed.isEmpty() && typed.at(0).isPrint() &&
                                                    (!control || (event->modifiers() & Qt::AltModifier))) {
        InsertAtCursor(typed);
    } else {
        QLineEdit::keyPressEvent(event);
        return;
    }
    event->accept();
}

void PinEdit::mouseReleaseEvent(QMouseEvent *event)
{
    // The middle button pastes the selection on X11; it goes in like typed text.
    if (event->button() == Qt::MiddleButton && !isReadOnly() &&
        QGuiApplication::clipboard()->supportsSelection()) {
        InsertAtCursor(QGuiApplication::clipboard()->text(QClipboard::Selection));
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void PinEdit::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
}
