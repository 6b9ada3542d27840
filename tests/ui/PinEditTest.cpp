// The PIN edit: what typing, deleting and pasting make of its text, that its text stays in one
// buffer while it is edited, that a wipe overwrites that buffer, and that assistive technology
// gets masks of it and never a character of the PIN.
#include "common/ui/PinEdit.h"
#include "common/ui/SecretField.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QStyle>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

bool AllZero(std::span<const char16_t> chars)
{
    return std::all_of(chars.begin(), chars.end(), [](char16_t c) { return c == 0; });
}

bool Holds(std::span<const char16_t> chars, QStringView text)
{
    return QStringView(chars.data(), static_cast<qsizetype>(chars.size())).contains(text);
}

// One accessibility event as the bridge would pass it on: its kind, position and texts.
struct Heard
{
    QAccessible::Event type;
    int position = -1;
    QString removed;
    QString inserted;
    QObject *object = nullptr;
};

// Collects what passes the guard while it lives.
class Listener
{
public:
    Listener()
    {
        a11y::SetEventSinkForTest([this](QAccessibleEvent *event) {
            Heard h{event->type(), -1, {}, {}, event->object()};
            if (event->type() == QAccessible::TextInserted) {
                const auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
                h.position = e->changePosition();
                h.inserted = e->textInserted();
            } else if (event->type() == QAccessible::TextRemoved) {
                const auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
                h.position = e->changePosition();
                h.removed = e->textRemoved();
            } else if (event->type() == QAccessible::TextUpdated) {
                const auto *e = static_cast<QAccessibleTextUpdateEvent *>(event);
                h.position = e->changePosition();
                h.removed = e->textRemoved();
                h.inserted = e->textInserted();
            }
            heard.append(h);
        });
    }
    ~Listener() { a11y::SetEventSinkForTest({}); }
    // "+2*" for one mask inserted at 2, "-0***" for three removed at 0.
    QStringList TextChanges() const
    {
        QStringList out;
        for (const Heard &h : heard) {
            if (!h.removed.isEmpty())
                out << QStringLiteral("-%1%2").arg(h.position).arg(h.removed);
            if (!h.inserted.isEmpty())
                out << QStringLiteral("+%1%2").arg(h.position).arg(h.inserted);
        }
        return out;
    }
    QList<Heard> heard;
};

bool CarriesAnyOf(const QString &text, const QString &secret)
{
    return std::any_of(secret.begin(), secret.end(), [&](QChar c) { return text.contains(c); });
}

} // namespace

TEST(PinEditTest, WipeOverwritesTheBufferTheTypedPinLiesIn)
{
    PinEdit edit;
    QTest::keyClicks(&edit, QStringLiteral("S3cret-PIN"));
    ASSERT_EQ(edit.text(), QStringLiteral("S3cret-PIN"));
    const std::span<const char16_t> storage = edit.StorageForTest();
    ASSERT_TRUE(Holds(storage, u"S3cret-PIN"));
    edit.Wipe();
    EXPECT_TRUE(edit.text().isEmpty());
    // The edit keeps the same buffer, so what is read below is what it held.
    ASSERT_EQ(edit.StorageForTest().data(), storage.data());
    EXPECT_TRUE(AllZero(storage));
}

TEST(PinEditTest, EditsStayInOneBufferAndLeaveNothingBehindTheText)
{
    PinEdit edit;
    const char16_t *buffer = edit.StorageForTest().data();
    QTest::keyClicks(&edit, QStringLiteral("abcdef"));
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QTest::keyClick(&edit, Qt::Key_Home);
    QTest::keyClick(&edit, Qt::Key_Delete);
    QTest::keyClicks(&edit, QStringLiteral("XY"));
    EXPECT_EQ(edit.text(), QStringLiteral("XYbcde"));
    edit.selectAll();
    QTest::keyClicks(&edit, QStringLiteral("1"));
    EXPECT_EQ(edit.text(), QStringLiteral("1"));
    QApplication::clipboard()->setText(QStringLiteral("23456789012345678901"));
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text().size(), PinEdit::MaxChars);
    EXPECT_EQ(edit.text(), QStringLiteral("1234567890123456"));
    QTest::keyClick(&edit, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_TRUE(edit.text().isEmpty());
    QTest::keyClicks(&edit, QStringLiteral("ab"));
    const std::span<const char16_t> storage = edit.StorageForTest();
    EXPECT_EQ(storage.data(), buffer);
    // Only the live text is left in the buffer: removed characters are overwritten.
    EXPECT_TRUE(AllZero(storage.subspan(2)));
    // Copying a PIN out is refused.
    QApplication::clipboard()->clear();
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
}

TEST(PinEditTest, HandsOutTheTextAsUtf8AndShowsStars)
{
    PinEdit edit;
    edit.setText(QStringLiteral("pässwort"));
    const SecurePin pin = edit.Pin();
    EXPECT_STREQ(pin.Data(), "p\xC3\xA4sswort");
    EXPECT_EQ(edit.echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, &edit), '*');
    edit.setText(QString(20, u'7'));
    EXPECT_EQ(edit.text().size(), 16);
    // Text put in from code moves into the edit's buffer at the next edit.
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), QString(15, u'7'));
    edit.Wipe();
    EXPECT_TRUE(edit.text().isEmpty());
    EXPECT_TRUE(AllZero(edit.StorageForTest()));
}

// A screen reader reads the PIN field as masks: its value, its text at any range, and no name or
// description holds a character of the PIN.
TEST(PinEditTest, AssistiveTechnologyReadsMasks)
{
    PinEdit edit;
    edit.setAccessibleName(QStringLiteral("User PIN"));
    QTest::keyClicks(&edit, QStringLiteral("9q3x"));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&edit);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::EditableText);
    EXPECT_TRUE(iface->state().passwordEdit);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("User PIN"));
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("****"));
    QAccessibleTextInterface *text = iface->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), 4);
    EXPECT_EQ(text->text(0, -1), QStringLiteral("****"));
    EXPECT_EQ(text->text(1, 3), QStringLiteral("**"));
    int start = 0;
    int end = 0;
    EXPECT_EQ(text->textAtOffset(2, QAccessible::CharBoundary, &start, &end), QStringLiteral("*"));
    EXPECT_EQ(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end), QStringLiteral("****"));
    EXPECT_EQ(text->cursorPosition(), 4);
    for (const QAccessible::Text t : {QAccessible::Name, QAccessible::Description, QAccessible::Value,
                                      QAccessible::Help, QAccessible::Accelerator})
        EXPECT_FALSE(CarriesAnyOf(iface->text(t), QStringLiteral("9q3x"))) << t;
}

// Typing, deleting, pasting and wiping announce each change once, as masks at its place, so a
// screen reader can count; nothing that reaches the bridge carries a character of the PIN.
TEST(PinEditTest, EveryChangeIsAnnouncedAsMasks)
{
    PinEdit edit;
    Listener listener;
    QTest::keyClicks(&edit, QStringLiteral("7a9"));
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QTest::keyClick(&edit, Qt::Key_Home);
    QTest::keyClick(&edit, Qt::Key_Delete);
    QApplication::clipboard()->setText(QStringLiteral("55"));
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(edit.text(), QStringLiteral("55a"));
    edit.Wipe();
    EXPECT_EQ(listener.TextChanges(),
              (QStringList{QStringLiteral("+0*"), QStringLiteral("+1*"), QStringLiteral("+2*"),
                           QStringLiteral("-2*"), QStringLiteral("-0*"), QStringLiteral("+0**"),
                           QStringLiteral("-0***")}));
    for (const Heard &h : listener.heard)
        EXPECT_FALSE(CarriesAnyOf(h.removed + h.inserted, QStringLiteral("7a95"))) << h.type;
}

// Qt's own text events of a masked line edit (the clear text, as Qt sends it) leave the guard
// as masks of the same length at the same place; a plain line edit's pass unchanged.
TEST(PinEditTest, GuardMasksQtsOwnTextEvents)
{
    a11y::GuardSecretFields();
    Listener listener;
    PinEdit pin;
    QLineEdit password;
    password.setEchoMode(QLineEdit::Password);
    QLineEdit plain;
    const QChar mask = a11y::MaskCharacter(&password);
    ASSERT_NE(mask, QLatin1Char('1'));
    for (QLineEdit *edit : {static_cast<QLineEdit *>(&pin), &password, &plain}) {
        listener.heard.clear();
        QAccessibleTextUpdateEvent update(edit, 0, QStringLiteral("12"), QStringLiteral("123"));
        a11y::GuardEventForTest(&update);
        QAccessibleTextInsertEvent insert(edit, 3, QStringLiteral("4"));
        a11y::GuardEventForTest(&insert);
        QAccessibleTextRemoveEvent remove(edit, 0, QStringLiteral("1234"));
        a11y::GuardEventForTest(&remove);
        const QChar m = edit == &plain ? QChar() : a11y::MaskCharacter(edit);
        const QStringList expected =
            edit == &plain
                ? QStringList{QStringLiteral("-012"), QStringLiteral("+0123"), QStringLiteral("+34"),
                              QStringLiteral("-01234")}
                : QStringList{QStringLiteral("-0") + QString(2, m), QStringLiteral("+0") + QString(3, m),
                              QStringLiteral("+3") + QString(1, m), QStringLiteral("-0") + QString(4, m)};
        EXPECT_EQ(listener.TextChanges(), expected) << edit->metaObject()->className();
    }
    // A plain edit that becomes a password edit is masked from then on.
    plain.setEchoMode(QLineEdit::Password);
    listener.heard.clear();
    QAccessibleTextInsertEvent insert(&plain, 0, QStringLiteral("5"));
    a11y::GuardEventForTest(&insert);
    EXPECT_EQ(listener.TextChanges(), QStringList{QStringLiteral("+0") + QString(1, mask)});
}
