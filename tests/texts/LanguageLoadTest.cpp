// The shipped language files read through the programs' own loader: every text arrives as
// written, including the texts whose leading or trailing blanks are kept by quotes.
#include "common/config/LanguageInfoAPI.h"
#include "common/texts/InterfaceTexts.h"

#include <gtest/gtest.h>

namespace {

QString LanguageFile(const char *name)
{
    return QStringLiteral(TOKEN_SOURCE_DIR "/data/Languages/") + QString::fromLatin1(name);
}

class ShippedLanguageLoad : public testing::Test
{
protected:
    void SetUp() override
    {
        // A marker in every entry shows which entries the load did not replace.
        for (int i = 0; i < kTextCount; ++i)
            SetText(static_cast<TextKey>(i), QStringLiteral("<not loaded>"));
    }
    void TearDown() override { ResetTexts(); }
};

TEST_F(ShippedLanguageLoad, ChineseFileGivesExactlyTheBuiltInTexts)
{
    ASSERT_TRUE(LoadLanguageFile(LanguageFile("ZH_2052.lng")));
    for (int i = 0; i < kTextCount; ++i) {
        const auto key = static_cast<TextKey>(i);
        EXPECT_EQ(Tx(key).toStdString(), BuiltInText(key).toStdString()) << TextKeyName(key);
    }
    EXPECT_EQ(Tx(TextKey::P_Caption), QStringLiteral("PKI管理工具   "));
}

TEST_F(ShippedLanguageLoad, EnglishFileFillsEveryEntryAndKeepsQuotedBlanks)
{
    ASSERT_TRUE(LoadLanguageFile(LanguageFile("EN_1033.lng")));
    for (int i = 0; i < kTextCount; ++i) {
        const auto key = static_cast<TextKey>(i);
        EXPECT_FALSE(Tx(key).trimmed().isEmpty()) << TextKeyName(key) << " is missing";
        EXPECT_NE(Tx(key), QStringLiteral("<not loaded>")) << TextKeyName(key);
        EXPECT_FALSE(Tx(key).startsWith(u'"') || Tx(key).endsWith(u'"')) << TextKeyName(key);
    }
    EXPECT_EQ(Tx(TextKey::K_ErrorCODE_Str), QStringLiteral(", error code "));
    EXPECT_EQ(Tx(TextKey::UPIN_E2), QStringLiteral("Invalid user PIN length "));
    EXPECT_EQ(Tx(TextKey::P_MSGTitle), QStringLiteral("Information"));
}

} // namespace
