// The shipped language files: complete, in load order, and carrying the same format
// placeholders as the built-in texts, so that a translated format never misreads its arguments.
#include "common/texts/InterfaceTexts.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringConverter>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// One "key=value" line as read. The line number counts from 1 and serves the failure messages; the
// section is the latest header above the line, or null when there was none.
struct Entry
{
    QString key;
    QString value;
    int line = 0;
    QString section;
};

// Faults are collected in problems instead of ending the read, so one run can name several of
// them. Only a file that cannot be opened returns early, with nothing else filled in.
struct ParsedFile
{
    QStringList problems;
    QStringList sections;
    QList<Entry> entries;    // in file order, of the section Caption
    QList<Entry> fingerVein; // the finger-vein words of the section FingerVein, in file order
};

// Reads a language file the way the profile functions see it: "[section]" lines, "key=value"
// lines split at the first "=", ";" and "#" comment lines, blanks around key and value dropped,
// and one pair of matching quotes (" or ') around a whole value removed: that is how a value
// keeps leading or trailing blanks.
ParsedFile ParseLanguageFile(const QString &path)
{
    ParsedFile parsed;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        parsed.problems << QStringLiteral("cannot open");
        return parsed;
    }
    const QByteArray bytes = file.readAll();
    // Looked for in the raw bytes because the decoder drops a leading mark by default, so the
    // decoded text would no longer show it.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        parsed.problems << QStringLiteral("starts with a byte-order mark");
    if (bytes.contains('\0'))
        parsed.problems << QStringLiteral("contains a NUL byte");
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString text = decode(bytes);
    if (decode.hasError())
        parsed.problems << QStringLiteral("is not valid UTF-8");

    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            // A header without its "]" is still recorded, short of its last character: "[Caption"
            // becomes "Captio". The comparison of the section list then fails as well.
            if (!trimmed.endsWith(QLatin1Char(']')))
                parsed.problems << QStringLiteral("line %1: broken section").arg(i + 1);
            parsed.sections << trimmed.mid(1, trimmed.size() - 2);
            continue;
        }
        // Splitting at the first "=" leaves later ones in the value: "A=b=c" gives the key "A" and
        // the value "b=c".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) {
            parsed.problems << QStringLiteral("line %1: no '='").arg(i + 1);
            continue;
        }
        if (parsed.sections.isEmpty())
            parsed.problems << QStringLiteral("line %1: key outside a section").arg(i + 1);
        // Blanks go before the quotes do, so those inside the quotes survive: K = " a " yields a
        // value with one blank on either side of the a. The size check keeps a lone quote from
        // being taken for its own closing partner.
        QString value = line.mid(eq + 1).trimmed();
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        // Anything outside FingerVein is put in entries, even a key of an unexpected section or
        // one before the first header. Such a stray key therefore also upsets the count and order
        // check.
        const Entry entry{line.left(eq).trimmed(), value, i + 1,
                          parsed.sections.isEmpty() ? QString() : parsed.sections.last()};
        (entry.section == QLatin1String("FingerVein") ? parsed.fingerVein : parsed.entries).append(entry);
    }
    return parsed;
}

// The printf conversions of a text in order ("%d", "%.8x", ...); "%%" is no conversion. A lone
// "%" that starts no conversion is kept as "%?" so that it shows up as a difference.
QStringList Placeholders(const QString &text)
{
    // \G ties the match to the offset passed in; without it the search would run on to a later
    // conversion and credit it to this "%". Group 1 is what follows the "%". A blank counts as a
    // flag, so "5% done" contains the conversion "% d".
    static const QRegularExpression conversion(
        QStringLiteral(R"(\G%(%|[-+ #0]*(\d+|\*)?(\.(\d+|\*))?(hh|h|ll|l|L|z|j|t)?[diouxXeEfFgGaAcsp]))"));
    QStringList result;
    for (qsizetype i = text.indexOf(QLatin1Char('%')); i >= 0; i = text.indexOf(QLatin1Char('%'), i + 1)) {
        const QRegularExpressionMatch m = conversion.match(text, i);
        if (!m.hasMatch()) {
            result << QStringLiteral("%?");
            continue;
        }
        if (m.captured(1) != QLatin1String("%"))
            result << m.captured(0);
        // Steps to the last character matched, and the loop adds one more. For "%%" at 0, i
        // becomes 1 and the search resumes at 2, so the second "%" does not start a conversion of
        // its own.
        i += m.capturedLength() - 1;
    }
    return result;
}

// Covers a conversion with precision, several in a row, the skipped "%%", a lone "%" before a
// character that fits no conversion, and text without any.
TEST(Placeholders, FindsConversionsInOrder)
{
    EXPECT_EQ(Placeholders(QStringLiteral("操作失败(0x%.8x)")), QStringList{QStringLiteral("%.8x")});
    EXPECT_EQ(Placeholders(QStringLiteral("%s(%d--%d) 100%%")),
              (QStringList{QStringLiteral("%s"), QStringLiteral("%d"), QStringLiteral("%d")}));
    EXPECT_EQ(Placeholders(QStringLiteral("100%!")), QStringList{QStringLiteral("%?")});
    EXPECT_TRUE(Placeholders(QStringLiteral("no format")).isEmpty());
}

// One test parameter. With holdsBuiltInTexts set, the Caption texts must equal the built-in ones
// exactly; otherwise only their placeholders have to agree.
struct LanguageFile
{
    const char *fileName;
    bool holdsBuiltInTexts;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LanguageFile. Without it a failing parameter is printed as raw bytes.
void PrintTo(const LanguageFile &file, std::ostream *os)
{
    *os << file.fileName;
}

class LanguageFileTest : public testing::TestWithParam<LanguageFile>
{
protected:
    static QString PathOf(const char *fileName)
    {
        // TOKEN_SOURCE_DIR has to be a string literal, since it is joined to the next literal at
        // compile time.
        return QStringLiteral(TOKEN_SOURCE_DIR "/data/Languages/") + QString::fromLatin1(fileName);
    }
};

TEST_P(LanguageFileTest, HoldsEveryKeyOnceInLoadOrderInTheCaptionSection)
{
    const ParsedFile file = ParseLanguageFile(PathOf(GetParam().fileName));
    EXPECT_TRUE(file.problems.isEmpty()) << file.problems.join(QStringLiteral("; ")).toStdString();
    // A file may add the finger-vein words of its language after the texts.
    QStringList expected{QStringLiteral("Caption")};
    if (!file.fingerVein.isEmpty())
        expected << QStringLiteral("FingerVein");
    EXPECT_EQ(file.sections, expected);
    // Stops here on a wrong count, because the loop below indexes entries up to kTextCount. With
    // the count right, a duplicate or misplaced key shows up as a mismatch at its position.
    ASSERT_EQ(file.entries.size(), kTextCount);
    for (int i = 0; i < kTextCount; ++i) {
        const Entry &e = file.entries[i];
        EXPECT_EQ(e.key.toStdString(), TextKeyName(static_cast<TextKey>(i))) << "line " << e.line;
    }
}

TEST_P(LanguageFileTest, TextsAreUsableAndKeepTheBuiltInPlaceholders)
{
    const ParsedFile file = ParseLanguageFile(PathOf(GetParam().fileName));
    for (const Entry &e : file.entries + file.fingerVein) {
        TextKey key;
        // An unknown key leaves nothing to compare with, so it is reported and the remaining
        // entries are still checked.
        if (!TextKeyFromName(e.key, &key)) {
            ADD_FAILURE() << "unknown key " << e.key.toStdString() << " on line " << e.line;
            continue;
        }
        const std::string where = e.key.toStdString() + " (line " + std::to_string(e.line) + ")";
        EXPECT_FALSE(e.value.trimmed().isEmpty()) << where;
        EXPECT_LE(e.value.size(), 2047) << where;
        // Order and spelling both count: "%s %d" differs from "%d %s", and "%x" from "%.8x".
        EXPECT_EQ(Placeholders(e.value).join(u' ').toStdString(),
                  Placeholders(BuiltInText(key)).join(u' ').toStdString())
            << where << ": " << e.value.toStdString();
        if (GetParam().holdsBuiltInTexts && e.section == QLatin1String("Caption")) {
            EXPECT_EQ(e.value.toStdString(), BuiltInText(key).toStdString()) << where;
        }
    }
}

TEST_P(LanguageFileTest, FontAndLabelTextsFitTheirUse)
{
    const ParsedFile file = ParseLanguageFile(PathOf(GetParam().fileName));
    // A key that is not in the file gives a null string. For FontSize, toInt then returns 0 and
    // clears ok, so both checks fail.
    auto valueOf = [&](TextKey key) {
        for (const Entry &e : file.entries)
            if (e.key == QLatin1String(TextKeyName(key)))
                return e.value;
        return QString();
    };
    bool ok = false;
    EXPECT_GT(valueOf(TextKey::FontSize).toInt(&ok, 10), 0);
    EXPECT_TRUE(ok) << "FontSize is a decimal integer";
    EXPECT_FALSE(valueOf(TextKey::FontName).isEmpty());
    // The windows add ":" after these labels themselves.
    for (TextKey key :
         {TextKey::Login_Form_label_keyname, TextKey::Lonin_Form_lable_Key, TextKey::UPINSet_Form_OldPIN,
          TextKey::UPINSet_Form_NewPIN1, TextKey::UPINSet_Form_NewPIN2, TextKey::KeyName_Form_Lable,
          TextKey::P_Request, TextKey::P_Resporse, TextKey::Config_Form_CBOpenURL,
          TextKey::Config_Form_CBCertday}) {
        // Trimmed first so that a colon followed by blanks is caught too.
        const QString v = valueOf(key).trimmed();
        EXPECT_FALSE(v.endsWith(QLatin1Char(':')) || v.endsWith(QChar(0xFF1A))) << TextKeyName(key);
    }
}

// The name function tells the files apart by the flag alone. Test names must be unique within the
// suite, so a further file needs a name of its own there.
INSTANTIATE_TEST_SUITE_P(Shipped, LanguageFileTest,
                         testing::Values(LanguageFile{"ZH_2052.lng", true},
                                         LanguageFile{"EN_1033.lng", false}),
                         [](const testing::TestParamInfo<LanguageFile> &info) {
                             return info.param.holdsBuiltInTexts ? std::string("ZH_2052")
                                                                 : std::string("EN_1033");
                         });

} // namespace
