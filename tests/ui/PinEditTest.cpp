// The PIN edit: what typing, deleting and pasting make of its text, that its text stays in one
// buffer while it is edited, and that a wipe overwrites that buffer.
#include "common/ui/PinEdit.h"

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
