// The contrast ratio of WCAG 2 and status tones brought to a readable lightness.
#include "common/ui/Contrast.h"

#include <gtest/gtest.h>

namespace {

TEST(Contrast, RatioOfKnownPairs)
{
    EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    // Swapping the two colours must not change the result: the lighter one always counts as the
    // numerator, (1 + 0.05) / (0 + 0.05) = 21.
    EXPECT_NEAR(ContrastRatio(Qt::white, Qt::black), 21.0, 0.01);
    EXPECT_NEAR(ContrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
    // Pure red has luminance 0.2126, so 1.05 / 0.2626 gives about 4.0.
    EXPECT_NEAR(ContrastRatio(Qt::red, Qt::white), 4.0, 0.01);
    EXPECT_NEAR(ContrastRatio(Qt::blue, QColor(53, 53, 53)), 1.42, 0.05);
}

TEST(Contrast, ToneKeepsItsHueAndReadsOnEveryBackground)
{
    struct Case
    {
        QColor tone, background;
    };
    // Blue on dark grey starts near 1.42 and has to get lighter, yellow on white has to get
    // darker, while red on black already reads at about 5.25.
    const Case cases[] = {{Qt::blue, QColor(53, 53, 53)}, {Qt::red, QColor(239, 239, 239)},
                          {Qt::red, Qt::black},           {QColor(42, 130, 218), QColor(53, 53, 53)},
                          {Qt::yellow, Qt::white},        {Qt::cyan, Qt::black}};
    for (const Case &c : cases) {
        const QColor readable = ReadableTone(c.tone, c.background);
        EXPECT_GE(ContrastRatio(readable, c.background), 4.5)
            << c.tone.name().toStdString() << " on " << c.background.name().toStdString();
        // White and black have no hue (Qt reports -1), so comparing theirs would fail.
        if (readable != Qt::white && readable != Qt::black) {
            EXPECT_NEAR(readable.toHsl().hslHueF(), c.tone.toHsl().hslHueF(), 0.02)
                << c.tone.name().toStdString();
        }
    }
    // A tone that already reads stays as it is.
    EXPECT_EQ(ReadableTone(Qt::blue, Qt::white), QColor(Qt::blue));
}

} // namespace
