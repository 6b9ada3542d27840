// The interface text table: keys, names, built-in texts and replacing texts at run time.
#include "common/texts/InterfaceTexts.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

// Does no range check on purpose, so tests can also make keys that lie outside the table.
TextKey KeyAt(int index)
{
    return static_cast<TextKey>(index);
}

TEST(InterfaceTexts, EveryKeyHasANameThatMapsBackAndANonEmptyBuiltInText)
{
    // Collects the names to catch duplicates: two keys sharing a name would leave the set smaller
    // than kTextCount.
    QSet<QString> names;
    for (int i = 0; i < kTextCount; ++i) {
        const QString name = QString::fromLatin1(TextKeyName(KeyAt(i)));
        ASSERT_FALSE(name.isEmpty()) << i;
        names.insert(name);
        // Starts outside the table, so a lookup that reports success without writing the key is
        // noticed even for key 0.
        TextKey back = KeyAt(-1);
        ASSERT_TRUE(TextKeyFromName(name, &back)) << name.toStdString();
        EXPECT_EQ(back, KeyAt(i)) << name.toStdString();
        EXPECT_FALSE(BuiltInText(KeyAt(i)).isEmpty()) << name.toStdString();
    }
    EXPECT_EQ(names.size(), kTextCount);
    // Ties the count to the last key. A key added after P_GenResporse, or a count not updated with
    // the list, fails here.
    EXPECT_EQ(static_cast<int>(TextKey::P_GenResporse), kTextCount - 1);
}

// Case, a trailing space and every underscore matter: Login_Form_btn_cancel is refused, while
// Login_Form__btn_cancel with two underscores is a key. The second loop passes a null target,
// which is allowed when only the existence of a name is asked.
TEST(InterfaceTexts, NameLookupIsExact)
{
    // Any valid key would do; it only has to be recognisable after the failed lookups.
    TextKey key = TextKey::K_Set_No;
    for (const char *name :
         {"p_msgtitle", "P_MSGTitle ", "", "Lonin_Form_lable_Key_", "Login_Form_btn_cancel"})
        EXPECT_FALSE(TextKeyFromName(QString::fromUtf8(name), &key)) << name;
    EXPECT_EQ(key, TextKey::K_Set_No) << "a failed lookup leaves the key alone";
    // The odd spellings are the real names.
    for (const char *name :
         {"Lonin_Form_lable_Key", "K_Cert_issure", "P_Resporse", "F_Admin_Longin",
          "Main_Form_PopupMenu_CheceSystem", "Main_Form_ListView_ITem2", "Login_Form__btn_cancel"})
        EXPECT_TRUE(TextKeyFromName(QString::fromUtf8(name), nullptr)) << name;
}

// One key with the exact UTF-8 text expected for it.
struct QuotedText
{
    TextKey key;
    const char *text;
};

// GoogleTest finds this by its name and parameter type and uses it to show the case. Without it, a
// failing case would be printed as the raw bytes of the struct.
void PrintTo(const QuotedText &q, std::ostream *os)
{
    *os << TextKeyName(q.key);
}

class BuiltInTextIsExact : public testing::TestWithParam<QuotedText>
{
};

TEST_P(BuiltInTextIsExact, Matches)
{
    // The table is shared by all tests in the program, so changes left by another test must be
    // cleared before Tx is compared.
    ResetTexts();
    const QuotedText &q = GetParam();
    // The whole text counts, including the spaces at the end of P_Caption and the format marks
    // such as %d, which callers fill in.
    EXPECT_EQ(BuiltInText(q.key).toStdString(), std::string(q.text)) << TextKeyName(q.key);
    EXPECT_EQ(Tx(q.key), BuiltInText(q.key)) << "the table starts with the built-in text";
}

// Texts that other modules show, compare with or format; they must stay exactly these.
INSTANTIATE_TEST_SUITE_P(
    Quoted, BuiltInTextIsExact,
    testing::Values(
        QuotedText{TextKey::P_MSGTitle, "提示"}, QuotedText{TextKey::P_Caption, "PKI管理工具   "},
        QuotedText{TextKey::FontName, "宋体"}, QuotedText{TextKey::FontSize, "9"},
        QuotedText{TextKey::K_Dead, "USBKey已锁死"}, QuotedText{TextKey::K_PIN_Error, "口令不正确"},
        QuotedText{TextKey::K_Try_Time, "您还有%d次机会"},
        QuotedText{TextKey::K_OldCheck, "原口令不正确,您还有%d次重试机会"},
        QuotedText{TextKey::K_ErrorCODE_Str, " ErrorCode :String= "},
        QuotedText{TextKey::K_Find_Error, "未检测到USBKey"},
        QuotedText{TextKey::K_GetKeyInfo_Error, "获取USBKey信息失败"},
        QuotedText{TextKey::K_Key_Arrival, "USBKey已插入"}, QuotedText{TextKey::K_Key_Remove, "USBKey已移除"},
        QuotedText{TextKey::K_Set_Yes, "修改成功"}, QuotedText{TextKey::K_Set_No, "修改失败"},
        QuotedText{TextKey::S_PIN_equal, "新口令和确认口令必须相同！"},
        QuotedText{TextKey::K_DefaultUPINInfo, "USBKey口令为默认，是否进行修改"},
        QuotedText{TextKey::K_pkcs11Init_Error, "pkcs11初始化失败"},
        QuotedText{TextKey::Init_Info, "设备未初始化，请与管理员联系"},
        QuotedText{TextKey::K_Len_Error, "参数超出范围"},
        QuotedText{TextKey::UPIN_E2, "用户PIN码不符合长度要求！"},
        QuotedText{TextKey::Change_Yes, "操作成功"}, QuotedText{TextKey::S_Save_Yes, "保存成功"},
        QuotedText{TextKey::S_Save_No, "保存失败"},
        QuotedText{TextKey::S_URLNull, "网址不能为空，请重新填写！"},
        QuotedText{TextKey::P_FormatError, "操作失败(0x%.8x)"},
        QuotedText{TextKey::P_SAR_USER_NOT_LOGGED_IN, "未登录，请登录后操作"},
        QuotedText{TextKey::P_SAR_FINGER_NOT_EXIST, "指纹不存在"},
        QuotedText{TextKey::P_SAR_FINGER_EXIST, "指纹已存在"},
        QuotedText{TextKey::P_SAR_PIN_LOCKED, "PIN锁死"},
        QuotedText{TextKey::P_SAR_APPLICATION_NOT_EXISTS, "指纹未初始化"},
        QuotedText{TextKey::F_Verify_Format, "验证失败，剩余重试次数：%d"},
        QuotedText{TextKey::P_GenError, "生成失败，错误码 = %d"},
        QuotedText{TextKey::P_UnlockError, "解锁失败，错误码 = %d"},
        QuotedText{TextKey::P_UnlockOK, "解锁成功"}, QuotedText{TextKey::K_EndTime, "过期"},
        QuotedText{TextKey::P_DefaultPIN_Info, "下次提示"}, QuotedText{TextKey::Btn_Yes, "是(&Y)"},
        QuotedText{TextKey::Btn_No, "否(&N)"},
        // The finger-vein wording is made from these by replacing "指纹" with "指静脉".
        QuotedText{TextKey::F_Finger_Mgr, "指纹管理"}, QuotedText{TextKey::F_Finger_Test, "指纹测试"}));

TEST(InterfaceTexts, SetTextReplacesOneEntryAndResetBringsBackEveryBuiltInText)
{
    ResetTexts();
    // Three kinds of replacement: a normal text, a single space and an empty string. Each must
    // come back as it was set, so an empty text does not fall back to the built-in one.
    SetText(TextKey::P_MSGTitle, QStringLiteral("Information"));
    SetText(TextKey::K_Set_No, QStringLiteral(" "));
    SetText(TextKey::P_GenResporse, QString());
    EXPECT_EQ(Tx(TextKey::P_MSGTitle), QStringLiteral("Information"));
    EXPECT_EQ(Tx(TextKey::K_Set_No), QStringLiteral(" "));
    EXPECT_TRUE(Tx(TextKey::P_GenResporse).isEmpty());
    EXPECT_EQ(Tx(TextKey::K_Dead), BuiltInText(TextKey::K_Dead)) << "other entries keep their text";
    EXPECT_EQ(BuiltInText(TextKey::P_MSGTitle), QStringLiteral("提示")) << "built-in texts never change";

    // Walks the whole table and not just the three changed entries, and leaves the built-in texts
    // in place for later tests.
    ResetTexts();
    for (int i = 0; i < kTextCount; ++i)
        EXPECT_EQ(Tx(KeyAt(i)), BuiltInText(KeyAt(i))) << TextKeyName(KeyAt(i));
}

TEST(InterfaceTexts, KeysOutsideTheTableAreHarmless)
{
    // One below the first key, the first index past the end, and one far beyond. Setting such a
    // key stores nothing, so reading it back still gives an empty text, and its name is an empty
    // string, not a null pointer.
    for (int bad : {-1, kTextCount, 100000}) {
        SetText(KeyAt(bad), QStringLiteral("x"));
        EXPECT_TRUE(Tx(KeyAt(bad)).isEmpty());
        EXPECT_TRUE(BuiltInText(KeyAt(bad)).isEmpty());
        EXPECT_STREQ(TextKeyName(KeyAt(bad)), "");
    }
}

} // namespace
