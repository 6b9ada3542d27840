/*
 * Pins down the text helpers for sizes, reported numbers, versions, fixed-length fields, counts
 * and hex codes by comparing their results with exact strings, mostly at rounding limits and for
 * values that are missing or malformed.
 */
#include "Formatting.h"

#include <gtest/gtest.h>

using namespace manager;

struct SizeCase
{
    int64_t bytes;
    const char *text;
};

class SizeFormat : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(SizeFormat, ShowsKilobytesUpTo1000ElseMegabytes)
{
    EXPECT_EQ(FormatSize(GetParam().bytes), QString::fromUtf8(GetParam().text));
}

// 1000000 / 1024 is 976.6, shown as 977. Exact halves go to the even number: 512 bytes (0.5) give
// 0, 1536 (1.5) and 2560 (2.5) both give 2. 1024000 is exactly 1000 KB and stays in KB, while
// 1048576 is 1024 KB and changes to MB.
INSTANTIATE_TEST_SUITE_P(Sizes, SizeFormat,
                         ::testing::Values(SizeCase{1000000, "977 KB"}, SizeCase{1048576, "1.00 MB"},
                                           SizeCase{2097152, "2.00 MB"}, SizeCase{512, "0 KB"},
                                           SizeCase{1536, "2 KB"}, SizeCase{2560, "2 KB"},
                                           SizeCase{1024000, "1000 KB"}, SizeCase{0, "0 KB"},
                                           // not reported by the module: the library's -1, as is
                                           // and read as an unsigned 32-bit size
                                           SizeCase{-1, ""}, SizeCase{0xFFFFFFFF, ""},
                                           SizeCase{0xFFFFFFFE, "4096.00 MB"}));

TEST(ReportedValue, DecimalOrEmptyWhenTheModuleDoesNotReportIt)
{
    EXPECT_EQ(FormatReported(10), QStringLiteral("10"));
    EXPECT_EQ(FormatReported(0), QStringLiteral("0"));
    EXPECT_EQ(FormatReported(-1), QString());
}

TEST(VersionFormat, MajorAboveLowByteMinorTwoDigits)
{
    // 258 is 0x0102: high byte 1, low byte 2, padded to "02". Both parts are decimal, so 0x0A0F
    // gives 10.15.
    EXPECT_EQ(FormatVersion(258), QStringLiteral("1.02"));
    EXPECT_EQ(FormatVersion(0x0A0F), QStringLiteral("10.15"));
    EXPECT_EQ(FormatVersion(0), QStringLiteral("0.00"));
}

TEST(FieldText, InvalidUtf8BecomesReplacementCharactersAndStaysInsideTheField)
{
    // 0xff occurs nowhere in UTF-8, and 0xc3 needs a continuation byte that 'y' is not. The length
    // 5 ends the field after 'y', so an X in the text would mean reading past it.
    const char label[8] = {'K', '\xff', 'e', '\xc3', 'y', 'X', 'X', 'X'}; // no terminating zero
    const QString text = Utf8Field(label, 5);
    EXPECT_TRUE(text.startsWith(QLatin1Char('K')));
    EXPECT_TRUE(text.contains(QChar(0xFFFD)));
    EXPECT_FALSE(text.contains(QLatin1Char('X')));
    const char chinese[] = "\xe5\xaf\x86\xe9\x92\xa5";
    EXPECT_EQ(Utf8Field(chinese, sizeof(chinese)), QStringLiteral("密钥"));
}

TEST(FieldText, CountReplacesOnlyTheFirstNumberPlaceholder)
{
    EXPECT_EQ(FormatCount(QStringLiteral("您还有%d次机会"), 3), QStringLiteral("您还有3次机会"));
    // A language file's text is never a format string: other directives stay as written.
    EXPECT_EQ(FormatCount(QStringLiteral("%s %d %d"), 2), QStringLiteral("%s 2 %d"));
    EXPECT_EQ(HexCode(0xA0), QStringLiteral("000000A0"));
    // A negative code shows its 32-bit two's complement pattern.
    EXPECT_EQ(HexCode(-1), QStringLiteral("FFFFFFFF"));
}
