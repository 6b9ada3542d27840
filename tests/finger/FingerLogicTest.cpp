// The plain rules: the two forms of the finger list, the status texts and the remote unlock
// codes.
#include "FingerLogic.h"
#include "InterfaceTexts.h"

#include <gtest/gtest.h>

using namespace manager;

namespace {

// Checks the finger rules on plain values, with no sensor or window. List builds a finger record
// from a few entries, and Marked turns the marks of EnrolledFingers back into finger numbers, so a
// case reads as entries in and numbers out. The other tests compare complete texts or decoded
// bytes, where padding, letter case and length matter.
TSkfFingerInfo List(std::initializer_list<int> entries, ULONG length = 10)
{
    TSkfFingerInfo info;
    int k = 0;
    for (int e : entries)
        info.list[k++] = static_cast<BYTE>(e);
    info.listLength = length;
    return info;
}

std::vector<int> Marked(const TSkfFingerInfo &info)
{
    std::vector<int> tags;
    const auto marks = EnrolledFingers(info);
    // Marks count from 0 and fingers from 1, so marks 0 and 9 come back as 1 and 10.
    for (int i = 0; i < 10; ++i) {
        if (marks[static_cast<size_t>(i)])
            tags.push_back(i + 1);
    }
    return tags;
}

} // namespace

TEST(FingerListTest, FlagAndNumberForms)
{
    struct Case
    {
        const char *what;
        TSkfFingerInfo info;
        std::vector<int> marked;
    };
    // Entries of just 0 and 1 are flags by position; a larger entry turns the whole list into
    // finger numbers. In the long list the final 5 does this, so its twelve 1s all name finger 1
    // and collapse into one mark.
    const Case cases[] = {
        {"flags 0 and 9", List({1, 0, 0, 0, 0, 0, 0, 0, 0, 1}), {1, 10}},
        {"numbers 3 and 7", List({3, 7}), {3, 7}},
        {"a flag beyond position 9 marks nothing", List({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}, 100), {}},
        {"number form ignores values outside 1..10", List({2, 11, 0, 255, 10}), {2, 10}},
        {"number form over a long list", List({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 5}, 100), {1, 5}},
        {"empty list", List({}), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Marked(c.info), c.marked) << c.what;

    EXPECT_TRUE(IsFlagForm(List({1, 0, 1})));
    EXPECT_FALSE(IsFlagForm(List({1, 2})));
    // A flag-form finger is found by its entry, a number-form one among the first ten entries.
    EXPECT_TRUE(FingerIsEnrolled(List({1, 0, 0, 0, 0, 0, 0, 0, 0, 1}), 10));
    EXPECT_FALSE(FingerIsEnrolled(List({1, 0, 0, 0, 0, 0, 0, 0, 0, 1}), 2));
    EXPECT_TRUE(FingerIsEnrolled(List({3, 7}), 7));
    // Read as flags, entry 0 would count as set because it holds 3, and finger 1 would wrongly be
    // found.
    EXPECT_FALSE(FingerIsEnrolled(List({3, 7}), 1));
    // Unused entries hold 0, which must not match a request for finger 0.
    EXPECT_FALSE(FingerIsEnrolled(List({3, 7}), 0));

    EXPECT_EQ(FingersToDelete(List({0, 1, 0, 1})), (QList<ULONG>{2, 4}));
    // Number form keeps the order of the list and drops zeros, so the result is 7, 3 and not
    // sorted.
    EXPECT_EQ(FingersToDelete(List({7, 0, 3})), (QList<ULONG>{7, 3}));
}

TEST(FingerTextTest, StatusesInHexAndDecimal)
{
    ResetTexts();
    EXPECT_EQ(FormatError(0x0A000024), QStringLiteral("操作失败(0x0a000024)"));
    EXPECT_EQ(FormatHexStatus(QStringLiteral("failed %08X."), 0xB0), QStringLiteral("failed 000000B0."));
    EXPECT_EQ(FormatHexStatus(QStringLiteral("failed %x"), 0xB0), QStringLiteral("failed b0"));
    // A translation without a conversion shows its text; a second conversion stays as written.
    EXPECT_EQ(FormatHexStatus(QStringLiteral("failed"), 1), QStringLiteral("failed"));
    EXPECT_EQ(FormatHexStatus(QStringLiteral("%.8x %s"), 1), QStringLiteral("00000001 %s"));
    // 0x0A000024 is 10 * 16777216 + 36, which is 167772196.
    EXPECT_EQ(FormatDecimalStatus(Tx(TextKey::P_UnlockError), 0x0A000024),
              QStringLiteral("解锁失败，错误码 = 167772196"));
    // The status is unsigned: even with %d, all bits set must not print as -1.
    EXPECT_EQ(FormatDecimalStatus(QStringLiteral("%d"), 0xFFFFFFFF), QStringLiteral("4294967295"));
}

TEST(RemoteUnlockCodeTest, RequestCodeText)
{
    const BYTE request[8] = {0x01, 0xAB, 0x00, 0x10, 0xFE, 0x7C, 0x80, 0x09};
    EXPECT_EQ(RequestCodeText(request), QStringLiteral("01AB0010FE7C8009"));
}

TEST(RemoteUnlockCodeTest, ResponseDecoding)
{
    struct Case
    {
        const char *what;
        QString text;
        std::vector<BYTE> bytes; // the leading bytes of the buffer
        ULONG length;
    };
    // Two characters make one byte and an odd last one is dropped: 17 give 8 bytes, 18 give 9.
    // "0G+1 1FF" splits into 0G, +1, a space with 1, and FF; just the last is two hexadecimal
    // digits, although number parsers often accept a sign or a leading space.
    const Case cases[] = {
        {"upper case",
         QStringLiteral("0123456789ABCDEF"),
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
         8},
        {"lower case",
         QStringLiteral("0123456789abcdef"),
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
         8},
        {"17 characters: the last is ignored",
         QStringLiteral("0123456789ABCDEF1"),
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x00},
         8},
        {"a trailing line break passes a ninth byte 0",
         QStringLiteral("0123456789ABCDEF\r\n"),
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x00},
         9},
        {"a pair that is not hexadecimal gives 0", QStringLiteral("0G+1 1FF"), {0x00, 0x00, 0x00, 0xFF}, 4},
        {"empty", QString(), {0x00}, 0},
    };
    for (const Case &c : cases) {
        const UnlockResponse r = DecodeUnlockResponse(c.text);
        EXPECT_FALSE(r.tooLong) << c.what;
        EXPECT_EQ(r.length, c.length) << c.what;
        // bytes may be longer than length: the 17-character case lists nine, to show that the
        // ninth byte of the buffer stayed 0.
        EXPECT_EQ(std::vector<BYTE>(r.bytes.begin(), r.bytes.begin() + c.bytes.size()), c.bytes) << c.what;
    }

    // 128 digits fill the buffer exactly; one more is refused, not cut.
    const QString full(128, QLatin1Char('F'));
    const UnlockResponse fits = DecodeUnlockResponse(full);
    EXPECT_FALSE(fits.tooLong);
    EXPECT_EQ(fits.length, 64u);
    EXPECT_EQ(fits.bytes[63], 0xFF);
    // 129 characters are refused although the odd last digit would be ignored in a shorter text,
    // so the limit applies to the characters and not to the bytes they give.
    EXPECT_TRUE(DecodeUnlockResponse(full + QLatin1Char('0')).tooLong);
    // Counted as 8-bit text: 43 Chinese characters are 129 bytes.
    EXPECT_TRUE(DecodeUnlockResponse(QString(43, QChar(0x89E3))).tooLong);
}
