// The PIN edit of both programs: a password line edit that shows a '*' per character, takes at
// most 16 characters, hands its text out in a wiping SecurePin and overwrites its own text when
// it is wiped or destroyed.
//
// The text lives in one buffer that the edit reserves for it and edits in place: typing,
// deleting and pasting go through the edit's own routines instead of the line edit's, which
// would keep every typed character in its undo history and leave the text's earlier buffers in
// freed memory. Copying, cutting into the clipboard, undo, drag and drop and the context menu
// are off. Text that code puts in with setText() moves into that buffer at the next edit or
// wipe, and the buffer it came in is overwritten when nothing else holds it.
#pragma once

#include "common/gateway/PinRule.h"
#include "common/gateway/SecurePin.h"

#include <QLineEdit>
#include <span>

class PinEdit : public QLineEdit
{
    Q_OBJECT

public:
    static constexpr int MaxChars = PinFieldChars;

    explicit PinEdit(QWidget *parent = nullptr);
    ~PinEdit() override;

    // The PIN as typed, as UTF-8 in a wiping buffer.
    SecurePin Pin() const { return SecurePin(QStringView(text())); }
    // Overwrites every character the edit's buffer holds and empties the edit.
    void Wipe();

    // The whole buffer the text lies in, for tests that read it after a wipe.
    std::span<const char16_t> StorageForTest() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // Replaces count characters at from with text (cut to the maximum length) and puts the
    // cursor after it.
    void Replace(int from, int count, QStringView with);
    void InsertAtCursor(QStringView with);
    void RemoveSelectionOr(int from, int count);
    // The edit lets go of its text: the returned string is the only holder of it, in a buffer
    // reserved for the edit.
    QString TakeText();
    // Puts text back into the edit and reports a change as QLineEdit does: textChanged, and
    // textEdited before it when the user made it.
    enum class Change
    {
        None,
        ByProgram,
        ByUser,
    };
    void Store(const QString &text, int cursor, Change change);
};
